#include "app/BatchLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/FailureText.h"
#include "app/FileNames.h"
#include "app/ProgramPath.h"
#include "app/ui/FileHelpers.h"
#include "platform/SharedFolders.h"

namespace {

// Only "/" separates folders: "\" and ":" are ordinary characters of Linux file names.
inline bool IsSeparator(char16_t c) { return c == u'/'; }

// A line of the log in UTF-8, as names are shown on Linux. Control characters are escaped
// ("\xNN"), so that a line break in a file name never writes a line of its own; so are the bytes
// of a name that are not UTF-8 (kept by FromSystemPath as U+DC80..U+DCFF), so that the log still
// says which file it was.
std::string LogText(plat::WStringView text) {
  const plat::WString escaped = EscapeControls(text);
  std::string out;
  out.reserve(escaped.size());
  size_t from = 0;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char16_t c = escaped[i];
    const bool pairedLow = i > 0 && escaped[i - 1] >= 0xD800 && escaped[i - 1] < 0xDC00;
    if (c < 0xDC80 || c > 0xDCFF || pairedLow) continue;
    out += plat::ToUtf8(plat::WStringView(escaped).substr(from, i - from));
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c - 0xDC00));
    out += hex;
    from = i + 1;
  }
  out += plat::ToUtf8(plat::WStringView(escaped).substr(from));
  return out;
}

// A path as the bytes of a URI before escaping: the name's own bytes, which is how browsers and
// web servers look a percent-encoded path up (UTF-8 for a UTF-8 name; a byte that is no UTF-8
// stays that byte, so the link still finds the file).
std::string UriBytes(const plat::WString& path) { return plat::ToSystemBytes(path); }

// 8-bit text (Windows-1252, from the settings) as HTML attribute text.
std::string HtmlText8(const char* text) {
  std::string out;
  for (; *text; ++text) {
    switch (*text) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(*text); break;
    }
  }
  return out;
}

// The URL prefix of mode 2 with a "/" unless it ends in "/" or "\".
std::string Prefix(const char* url) {
  std::string prefix(url);
  if (prefix.empty() || (prefix.back() != '/' && prefix.back() != '\\')) prefix.push_back('/');
  return prefix;
}

// The "\" and ":" of file names in a relative link: a browser would read "\" as a folder
// separator and a ":" in the first component as the end of a scheme, so both are escaped.
std::string EscapeNameSeparators(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "%5C";
    else if (c == ':')
      out += "%3A";
    else
      out.push_back(c);
  }
  return out;
}

// The attribute value of a link target or an image source: the prefix and the relative path,
// escaped as a URI when asked, HTML-escaped in any case.
std::string Target(const std::string& prefix, const plat::WString& path, bool escapeUri) {
  if (escapeUri) {
    std::string start = prefix;
    std::string bytes = UriBytes(path);
    EscapeUri(&start);
    EscapeUri(&bytes);
    return start + EscapeNameSeparators(bytes);  // nothing HTML would read as markup is left
  }
  return HtmlText8(prefix.c_str()) + EscapeNameSeparators(HtmlText(path));
}

// With a URL prefix for the thumbnails, the prefix stands for the thumbnail folder: the path's
// last folder component is left out when it is that folder.
plat::WString WithoutThumbnailFolder(const plat::WString& path, const char16_t* subdir) {
  if (!subdir || !subdir[0]) return path;
  plat::WString folderName(subdir);
  ReplaceForbiddenChars(&folderName);
  const size_t nameStart = path.rfind(u'/');
  if (nameStart == plat::WString::npos) return path;
  const size_t folderStart = nameStart == 0 ? plat::WString::npos
                                            : path.rfind(u'/', nameStart - 1);
  const size_t begin = folderStart == plat::WString::npos ? 0 : folderStart + 1;
  if (path.compare(begin, nameStart - begin, folderName) != 0) return path;
  return path.substr(0, begin) + path.substr(nameStart + 1);
}

std::vector<plat::WString> SplitPath(const plat::WString& path) {
  std::vector<plat::WString> parts;
  plat::WString current;
  for (const char16_t c : path) {
    if (IsSeparator(c)) {
      if (!current.empty() && current != u".") parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty() && current != u".") parts.push_back(current);
  return parts;
}

}  // namespace

// ---- the batch log -----------------------------------------------------------------------------

const char* const kLogMonthNames[13] = {"",     "Januari", "February", "March",
                                        "April", "May",     "June",     "July",
                                        "August", "September", "October", "November",
                                        "December"};

std::string FormatLogDateLine(const plat::LocalTime& t) {
  const int month = t.month >= 1 && t.month <= 12 ? t.month : 0;
  const int minute = t.minute >= 0 && t.minute < 60 ? t.minute : 0;
  char line[96];
  std::snprintf(line, sizeof line, "-- %d %s %d, %d:%d%d --", t.day, kLogMonthNames[month],
                t.year, t.hour, minute / 10, minute % 10);
  return line;
}

bool LogFile::Open(const char16_t* folder, const char16_t* productName) {
  return Open(folder, productName, plat::GetLocalTime());
}

bool LogFile::Open(const char16_t* folder, const char16_t* productName,
                   const plat::LocalTime& now) {
  Close();
  failed_ = false;
  openFailed_ = false;
  systemError_ = 0;
  path_ = folder ? folder : u"";
  if (!path_.empty() && !IsSeparator(path_.back())) path_.push_back(u'/');
  path_ += productName ? productName : u"";
  path_ += u".log";
  // Opened for appending (created when missing): another run writing the same log meanwhile
  // never has its records overwritten. A link at its name (or on the way) that another user may
  // have planted in a folder several users write is not followed.
  if (!plat::OpenAppendOwnFile(path_.c_str(), &file_)) {
    NoteOpenFailure(path_, errno);
    return false;
  }
  // The title of a new file is decided under the lock, so that two runs starting together write
  // it once; the opening lines go in as one record.
  const bool locked = file_.Lock();
  std::string opening;
  if (file_.Size() == 0) opening = LogText(productName ? productName : u"") + " log file\r\n";
  opening += "\r\n" + FormatLogDateLine(now) + "\r\n";
  Append(opening);
  if (locked) file_.Unlock();
  return true;
}

void LogFile::NoteOpenFailure(const plat::WString& path, int error) {
  file_.Close();
  path_ = path;
  failed_ = true;
  openFailed_ = true;
  systemError_ = error;
}

void LogFile::Append(const std::string& record) {
  if (failed_ || !file_.IsOpen() || record.empty()) return;
  if (!file_.Write(record.data(), record.size())) {
    failed_ = true;
    systemError_ = errno;
  }
}

void LogFile::Write(const char* text) {
  if (!file_.IsOpen() || !text || !*text) return;
  Append(text);
}

void LogFile::WriteLine(const char* text) {
  if (!file_.IsOpen()) return;
  Append(std::string(text ? text : "") + "\r\n");
}

void LogFile::WriteLineW(const char16_t* text) {
  if (!file_.IsOpen()) return;
  // A name's control characters are escaped: a line break in a file name must not write a line
  // of its own ("Result: Ok." for a file that was never converted).
  WriteLine(text ? LogText(text).c_str() : nullptr);
}

void LogFile::Close() { file_.Close(); }

plat::WString StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.local/state";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return plat::FromSystemPath(base + "/Calvix");
}

bool OpenBatchLog(LogFile* log) {
  const char16_t* product = u"Calvix";
  const plat::WString programFolder = ProgramFolder();
  if (!programFolder.empty() && log->Open(programFolder.c_str(), product)) return true;
  // A link that another user planted at the log's name is told, not gone round.
  if (!programFolder.empty() && log->SystemError() == ELOOP) return false;
  const plat::WString state = StateFolder();
  if (state.empty()) {
    if (!log->Failed()) log->NoteOpenFailure(u"Calvix.log", ENOENT);
    return false;
  }
  if (!CreateDirectoryPath(state.c_str())) {
    log->NoteOpenFailure(state + u"/" + product + u".log", errno);
    return false;
  }
  return log->Open(state.c_str(), product);
}

// ---- HTML index --------------------------------------------------------------------------------

std::string HtmlText(const plat::WStringView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'&': out += "&amp;"; break;
      case u'<': out += "&lt;"; break;
      case u'>': out += "&gt;"; break;
      case u'"': out += "&quot;"; break;
      default:
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
          out.push_back(static_cast<char>(c));
        } else {
          uint32_t code = c;
          if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
              text[i + 1] < 0xE000) {
            code = 0x10000 + ((c - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
          } else if (c >= 0xD800 && c < 0xE000) {
            code = 0xFFFD;
          }
          char ref[16];
          std::snprintf(ref, sizeof ref, "&#%u;", code);
          out += ref;
        }
        break;
    }
  }
  return out;
}

plat::WString RelativePath(const plat::WString& folder, const plat::WString& file) {
  const std::vector<plat::WString> from = SplitPath(folder);
  const std::vector<plat::WString> to = SplitPath(file);
  size_t common = 0;
  // The file's own name is never shared with a folder.
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
  plat::WString out;
  for (size_t i = common; i < from.size(); ++i) out += u"../";
  for (size_t i = common; i < to.size(); ++i) {
    out += to[i];
    if (i + 1 < to.size()) out.push_back(u'/');
  }
  return out;
}

std::string BuildIndexCellLine(const IndexOptions& o, const IndexCell& cell) {
  std::string line = "\t";
  const bool escape = o.bUseValidURIs != 0;
  if (o.eLinkURL != 0) {
    const std::string prefix = o.eLinkURL == 2 ? Prefix(o.szLinkURL) : std::string();
    line += "<A href=\"";
    line += Target(prefix, cell.linkPath, escape);
    line += "\"";
    if (o.bLinkToNew) line += " target=_blank";
    line += ">";
  }
  if (o.eIconURL != 0) {
    std::string prefix;
    plat::WString path = cell.thumbPath;
    if (o.eIconURL == 2) {
      prefix = Prefix(o.szIconURL);
      path = WithoutThumbnailFolder(path, o.szIconSubdir);
    }
    char size[80];
    std::snprintf(size, sizeof size, "\" width=%u height=%u border=%d>", cell.thumbWidth,
                  cell.thumbHeight, o.bImageBorder ? 1 : 0);
    line += "<IMG src=\"";
    line += Target(prefix, path, escape);
    line += size;
    line += "<BR>";
  }
  if (o.eLinkURL != 0) line += "</A>";
  if (o.bFileName) {
    const char16_t* name = cell.sourceName.c_str();
    const char16_t* extension = nullptr;
    SplitFileName(name, nullptr, &extension);
    const size_t length =
        o.bFileExt ? cell.sourceName.size() : static_cast<size_t>(extension - name);
    line += HtmlText(plat::WStringView(name, length));
    line += "<BR>";
  }
  if (o.bImageRes) {
    if (cell.haveResolution) {
      char resolution[48];
      std::snprintf(resolution, sizeof resolution, "%ux%ux%u", cell.width, cell.height,
                    cell.bitsPerPixel);
      line += resolution;
    }
    line += "<BR>";
  }
  return line;
}

bool HtmlIndex::Create(const plat::WString& folder, const IndexOptions& o) {
  return CreateAt(folder + u"index.html", o);
}

bool HtmlIndex::CreateAt(const plat::WString& path, const IndexOptions& o) {
  Close();
  column_ = 0;
  failed_ = false;
  systemError_ = 0;
  path_ = path;
  const size_t slash = path.rfind(u'/');
  folder_ = slash == plat::WString::npos ? plat::WString() : path.substr(0, slash + 1);
  // Like the image outputs, an index name that is a symbolic link is replaced as a link: the
  // file it leads to is never written; nor is a folder reached through a link that another user
  // may have planted on the way.
  const plat::PathCheck links = plat::CheckLinksOnPath(path_.c_str(), false);
  if (links.kind == plat::PathCheck::kForeignLink) {
    systemError_ = links.error;
    failed_ = true;
  } else if (!plat::CreateTempBeside(path_.c_str(), &file_, &temp_, plat::LinkPolicy::kReplace)) {
    systemError_ = errno;
    failed_ = true;
  }
  Line("<!Image index created by Calvix 5>");
  Line("");
  Line("<HTML>");
  Line("");
  Line("<HEAD>");
  Line("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-8859-1\">");
  Line("</HEAD>");
  Line("");
  std::string body = "<BODY";
  if (o.szBODY[0]) {
    body += " ";
    body += o.szBODY;
  }
  body += ">";
  Line(body);
  Line("");
  char table[64];
  std::snprintf(table, sizeof table, "<TABLE BORDER=0 CELLSPACING=%d>", o.iSpacing);
  Line(table);
  return file_.IsOpen();
}

void HtmlIndex::Line(const std::string& text) {
  if (failed_ || !file_.IsOpen()) return;
  // Checked here (the shared line writer does not report failures): a page that lost a line is
  // never put in place.
  if (!file_.Write(text.data(), text.size()) || !file_.Write("\r\n", 2)) {
    systemError_ = errno;
    failed_ = true;
  }
}

void HtmlIndex::WriteCell(const IndexOptions& o, const IndexCell& cell) {
  if (column_ == 0) {
    Line("");
    Line("<TR>");
  }
  Line("<TD align=center valign=top>");
  Line(BuildIndexCellLine(o, cell));
  if (++column_ == o.iCols) column_ = 0;
}

bool HtmlIndex::Finish(const plat::CommitCondition& condition, const plat::WString& placeAt) {
  if (!placeAt.empty()) path_ = placeAt;
  Line("");
  Line("</TABLE>");
  Line("");
  Line("</BODY>");
  Line("");
  Line("</HTML>");
  if (failed_ || !file_.IsOpen()) {
    Close();
    return false;
  }
  const bool placed =
      plat::CommitTemp(&file_, temp_, path_.c_str(), plat::LinkPolicy::kReplace, condition);
  if (!placed) systemError_ = errno;
  temp_.clear();
  return placed;
}

void HtmlIndex::Close() {
  if (!temp_.empty() || file_.IsOpen()) plat::AbandonTemp(&file_, temp_);
  temp_.clear();
}
