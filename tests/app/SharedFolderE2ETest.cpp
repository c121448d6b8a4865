// The built program run unattended by one user where another user may write too: folders that
// several users may write (a sticky /tmp-like folder, a team folder of mode 0777), with files,
// links and presets that the other user put there. The program runs as an unprivileged user
// (setpriv, as "nobody"); the other user is a numeric user id without an account. Root makes the
// fixtures, so the tests skip without it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "ProgramTestSupport.h"
#include "app/Batch.h"
#include "app/Output.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatRegistry.h"

namespace {

namespace fs = std::filesystem;
using apptest::RunProgram;
using apptest::RunResult;

constexpr uid_t kRunner = 65534;  // the user who runs the program ("nobody")
constexpr uid_t kOther = 4242;    // another user, without an account

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int LineCount(const std::string& text) {
  int lines = 0;
  for (const char c : text) lines += c == '\n';
  return lines;
}

class SharedFolderE2ETest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root: it makes files of other users and runs the program as one";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    bmp_ = g_FormatRegistry.FindFormatByExtension(u"x.bmp", true);
    ASSERT_GE(bmp_, 0);
    ::chmod(root_.c_str(), 0755);
    for (const char* dir : {"/bin", "/out", "/home", "/config", "/state", "/run", "/src"}) {
      fs::create_directories(root_ + dir);
      ASSERT_EQ(::chown((root_ + dir).c_str(), kRunner, kRunner), 0) << dir;
    }
    ::chmod(program_.c_str(), 0755);
    home_ = root_ + "/home/";
  }

  // A folder of root_ with its mode and owner.
  std::string Folder(const std::string& name, mode_t mode, uid_t owner = 0) const {
    const std::string path = root_ + "/" + name;
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path + "/";
  }

  static void Own(const std::string& path, uid_t owner) {
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
  }

  // A symbolic link at `at` to target, made by owner.
  static void Link(const std::string& target, const std::string& at, uid_t owner) {
    fs::remove(at);
    fs::create_symlink(target, at);
    Own(at, owner);
  }

  void WriteBmp(const std::string& path, uint32_t w, uint32_t h, uid_t owner = kRunner) const {
    apptest::WritePatternBmp(path, w, h, bmp_);
    Own(path, owner);
  }

  // The keys of a preset: one BMP row into out_, the log on, and the given keys on top.
  std::map<std::string, std::string> Keys(const std::map<std::string, std::string>& more) const {
    std::map<std::string, std::string> all = OneRowPreset(bmp_, "Normal", CF_RGB24);
    all["bSkipExisting"] = "0";
    all["bNoOverwritePrompt"] = "1";
    for (const auto& [k, v] : more) all[k] = v;
    return all;
  }

  // Writes a preset at path (made by owner, mode 0644).
  std::string PresetAt(const std::string& path, const std::map<std::string, std::string>& more,
                       uid_t owner = kRunner) const {
    std::string text = "[Calvix]\r\n";
    for (const auto& [k, v] : Keys(more)) text += k + "=" + v + "\r\n";
    WriteFile(path, text);
    Own(path, owner);
    ::chmod(path.c_str(), 0644);
    return path;
  }

  // The program run by kRunner (or by root), unattended, with the umask given.
  RunResult Run(const std::vector<std::string>& args, bool asRunner = true, int mask = 022,
                const std::string& program = std::string()) const {
    std::vector<std::string> all;
    if (asRunner) all = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    char umask[32];
    std::snprintf(umask, sizeof umask, "umask %03o; exec \"$@\"", mask);
    all.insert(all.end(), {"/bin/sh", "-c", umask, "sh", program.empty() ? program_ : program,
                           "-SILENT"});
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, ProgramEnvironment());
  }

  std::string SettingsText() const {
    const std::string path = root_ + "/config/Brenholt-Software/Calvix 5/settings.txt";
    return fs::exists(path) ? ReadFile(path) : std::string("(none)");
  }

  // Every file below folder with its bytes (links as "-> target").
  std::map<std::string, std::string> Contents(const std::string& folder) const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string name = fs::relative(e.path(), folder).string();
      if (e.is_symlink())
        files[name] = "-> " + fs::read_symlink(e.path()).string();
      else if (e.is_regular_file())
        files[name] = ReadFile(e.path().string());
    }
    return files;
  }

  std::string SubDirectory(const char* option, uint32_t color) const {
    OutputFormatRow row = {bmp_, color, 0, u""};
    for (size_t i = 0; option[i] && i + 1 < sizeof row.szSubFormat / sizeof row.szSubFormat[0]; ++i)
      row.szSubFormat[i] = static_cast<char16_t>(option[i]);
    return plat::ToUtf8(FormatSubDirectoryName(row));
  }

  int32_t bmp_ = -1;
  std::string home_;  // the running user's own folder
};

// Replacing a file takes its permission bits only from the running user's own file, and never a
// set-user-ID bit: root replacing another user's set-user-ID file in a sticky shared folder, and a
// user with umask 077 replacing another user's 0666 and 04777 files in a team folder, leave files
// of the mode a new file gets.
TEST_F(SharedFolderE2ETest, ReplacingAnotherUsersFileGrantsNoRights) {
  struct Case {
    const char* what;
    bool asRunner;  // else root runs the program
    mode_t folderMode, fileMode;
    uid_t fileOwner;
    int mask;
    mode_t expected;
    uid_t expectedOwner;
  };
  const Case cases[] = {
      {"root replaces a set-user-ID file in a sticky folder", false, 01777, 04755, kRunner, 022,
       0644, 0},
      {"umask 077 replaces a 0666 file in a 0777 folder", true, 0777, 0666, kOther, 077, 0600,
       kRunner},
      {"umask 077 replaces a 04777 file in a 0777 folder", true, 0777, 04777, kOther, 077, 0600,
       kRunner},
      {"the user's own 0640 file keeps its mode", true, 0777, 0640, kRunner, 022, 0640, kRunner},
  };
  WriteBmp(src_ + "tool.bmp", 8, 8);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = Folder("shared" + std::to_string(n++), c.folderMode);
    WriteFile(shared + "tool.bmp", "#!/bin/sh\nid\n");
    Own(shared + "tool.bmp", c.fileOwner);
    ASSERT_EQ(::chmod((shared + "tool.bmp").c_str(), c.fileMode), 0);
    const std::string preset = PresetAt(home_ + "p.cvp", {{"szOutDir", shared}});
    const RunResult run = Run({preset, src_ + "tool.bmp"}, c.asRunner, c.mask);
    EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
    struct stat st;
    ASSERT_EQ(::stat((shared + "tool.bmp").c_str(), &st), 0);
    EXPECT_EQ(ReadFile(shared + "tool.bmp").substr(0, 2), "BM");
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(st.st_uid, c.expectedOwner);
  }
}

// A symbolic link that another user made in a folder that users other than its owner may write
// (sticky or not) is not followed: not as the index's thumbnail folder, a kept sub-folder, a
// per-format sub-folder, nor as the batch log. The row (or the log) fails with the reason, on the
// error output too, and the run ends with status 2; what the link leads to is untouched. The
// user's own links, root's, and links in a folder only its owner may write are followed as
// before.
TEST_F(SharedFolderE2ETest, LinksAnotherUserPlantedAreNotFollowed) {
  enum Layout { kThumbnails, kKeptSubFolder, kFormatSubFolder, kLog };
  struct Case {
    const char* what;
    Layout layout;
    mode_t folderMode;
    uid_t folderOwner, linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"thumbnail folder, sticky folder", kThumbnails, 01777, 0, kOther, false},
      {"thumbnail folder, 0777 folder", kThumbnails, 0777, 0, kOther, false},
      {"kept sub-folder, sticky folder", kKeptSubFolder, 01777, 0, kOther, false},
      {"kept sub-folder, 0777 folder", kKeptSubFolder, 0777, 0, kOther, false},
      {"per-format sub-folder, sticky folder", kFormatSubFolder, 01777, 0, kOther, false},
      {"per-format sub-folder, group-writable folder", kFormatSubFolder, 0775, kOther, kOther,
       false},
      {"the log, sticky folder", kLog, 01777, 0, kOther, false},
      {"the log, 0777 folder", kLog, 0777, 0, kOther, false},
      {"the user's own thumbnail link", kThumbnails, 01777, 0, kRunner, true},
      {"root's thumbnail link", kThumbnails, 0777, 0, 0, true},
      {"a link in a folder only its owner writes", kFormatSubFolder, 0755, kOther, kOther, true},
      {"a log link in a folder only its owner writes", kLog, 0755, kOther, kOther, true},
  };
  WriteBmp(src_ + "keep/a.bmp", 16, 8);
  WriteBmp(src_ + "keep/b.bmp", 16, 8);
  const std::string row0 = SubDirectory("Normal", CF_RGB24);
  const std::string row1 = SubDirectory("RLE compressed", CF_256);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = Folder("shared" + std::to_string(n), c.folderMode, c.folderOwner);
    // What the link leads to: a folder of the user's own, with pictures of the same names.
    const std::string victim = Folder("home/pictures" + std::to_string(n++), 0755, kRunner);
    WriteFile(victim + "a.bmp", "holiday a");
    WriteFile(victim + "b.bmp", "holiday b");
    WriteFile(victim + "Calvix.log", "the user's own lines\n");
    for (const char* f : {"a.bmp", "b.bmp", "Calvix.log"}) Own(victim + f, kRunner);
    const std::map<std::string, std::string> before = Contents(victim);

    std::map<std::string, std::string> keys = {{"szOutDir", shared}};
    std::string program;
    std::string failed;  // the path that names the refused link in the error line
    switch (c.layout) {
      case kThumbnails:
        keys.insert({{"bIndex", "1"}, {"iOutFormats", "2"}, {"iFormatId1", std::to_string(bmp_)},
                     {"szSubFormat1", "Normal"}, {"iColorFormat1", "16384"},
                     {"index.szIconSubdir", "thumbs"}, {"index.iResizeX", "8"},
                     {"index.iResizeY", "8"}});
        Link(victim.substr(0, victim.size() - 1), shared + "thumbs", c.linkOwner);
        failed = shared + "thumbs/a.bmp";
        break;
      case kKeptSubFolder:
        keys.insert({{"bKeepSubDirs", "1"}, {"iKeepSubDirLevels", "-1"}});
        Link(victim.substr(0, victim.size() - 1), shared + "keep", c.linkOwner);
        failed = shared + "keep/a.bmp";
        break;
      case kFormatSubFolder:
        keys.insert({{"iOutFormats", "2"}, {"iFormatId1", std::to_string(bmp_)},
                     {"szSubFormat1", "RLE compressed"}, {"iColorFormat1", "128"},
                     {"bMultiOutInSubDirs", "1"}});
        Link(victim.substr(0, victim.size() - 1), shared + row0, c.linkOwner);
        // Row 1's sub-folder is the user's own (they may not make one in every folder here).
        fs::create_directories(shared + row1);
        Own(shared + row1, kRunner);
        failed = shared + row0 + "/a.bmp";
        break;
      case kLog:
        keys["szOutDir"] = out_;
        program = shared + "calvix";
        fs::copy_file(program_, program, fs::copy_options::overwrite_existing);
        ::chmod(program.c_str(), 0755);
        Link(victim + "Calvix.log", shared + "Calvix.log", c.linkOwner);
        failed = shared + "Calvix.log";
        break;
    }
    const std::string preset = PresetAt(home_ + "p.cvp", keys);
    const RunResult run = Run({preset, src_ + "keep/a.bmp", src_ + "keep/b.bmp"}, true, 022, program);
    if (c.followed) {
      EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
      EXPECT_NE(Contents(victim), before);  // written through the link, as before
      continue;
    }
    EXPECT_EQ(run.status, kExitFailures) << run.out << run.err;
    EXPECT_EQ(Contents(victim), before);
    EXPECT_TRUE(Contains(run.err, "Calvix: Couldn't create file: " + failed +
                                      " (Too many levels of symbolic links)\n"))
        << run.err;
    if (c.layout != kLog) {
      EXPECT_TRUE(Contains(ReadFile(root_ + "/bin/Calvix.log"),
                           "Result: Error: Couldn't create file: " + failed +
                               " (Too many levels of symbolic links)"));
    }
    EXPECT_TRUE(fs::is_symlink(c.layout == kLog ? fs::path(failed) : fs::path(failed).parent_path()));
  }
}

// A missing output folder is not made through another user's link in a shared folder: the run
// ends as for a folder that cannot be made (status 4), and nothing appears where the link leads.
TEST_F(SharedFolderE2ETest, NoOutputFolderIsMadeThroughAPlantedLink) {
  WriteBmp(src_ + "a.bmp", 8, 6);
  const std::string shared = Folder("shared", 01777);
  const std::string victim = Folder("home/pictures", 0755, kRunner);
  Link(victim.substr(0, victim.size() - 1), shared + "out", kOther);
  const std::string preset = PresetAt(home_ + "p.cvp", {{"szOutDir", shared + "out/new/"}});
  const RunResult run = Run({preset, src_ + "a.bmp"});
  EXPECT_EQ(run.status, kExitOutputFolder) << run.out << run.err;
  EXPECT_EQ(run.err, "Calvix: Couldn't create output directory! " + shared +
                         "out/new (Too many levels of symbolic links)\n");
  EXPECT_TRUE(fs::is_empty(victim));
}

// A preset that another user made in a folder that other users may write is not loaded: the run
// does not start (status 1, one line naming it and why), converts nothing, and keeps the stored
// settings. The user's own presets, root's, and presets in a folder only their owner may write
// load as before.
TEST_F(SharedFolderE2ETest, PresetsAnotherUserPlantedAreNotLoaded) {
  WriteBmp(src_ + "private.bmp", 8, 6);
  const std::string mine = PresetAt(home_ + "p.cvp", {});
  // A first run stores the settings.
  ASSERT_EQ(Run({mine, src_ + "private.bmp"}).status, kExitOk);
  fs::remove_all(out_ + "private.bmp");
  const std::string stored = SettingsText();
  const std::map<std::string, std::string> loot = {
      {"bDeleteSrcFiles", "1"}, {"eResize", "2"}, {"iResizeX", "4"}, {"iResizeY", "4"},
      {"bResizeKeepAspect", "1"}};
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner, presetOwner;
    bool link;  // the argument is a link of the preset's owner to a preset of root's
    bool loaded;
  };
  const Case cases[] = {
      {"another user's preset in a sticky folder", 01777, 0, kOther, false, false},
      {"another user's preset in a 0777 folder", 0777, 0, kOther, false, false},
      {"another user's link to a preset, sticky folder", 01777, 0, kOther, true, false},
      {"root's preset in a sticky folder", 01777, 0, 0, false, true},
      {"the user's own preset in a 0777 folder", 0777, 0, kRunner, false, true},
      {"another user's preset in a folder only they write", 0755, kOther, kOther, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = Folder("in" + std::to_string(n), c.folderMode, c.folderOwner);
    const std::string lootFolder = Folder("loot" + std::to_string(n++), 0777);
    std::map<std::string, std::string> keys = loot;
    keys["szOutDir"] = lootFolder;
    std::string zz = shared + "zz.cvp";
    if (c.link) {
      PresetAt(root_ + "/root.cvp", keys, 0);
      Link(root_ + "/root.cvp", zz, c.presetOwner);
    } else {
      PresetAt(zz, keys, c.presetOwner);
    }
    WriteBmp(src_ + "private.bmp", 8, 6);
    const RunResult run = Run({mine, src_ + "private.bmp", zz});
    if (c.loaded) {
      EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
      EXPECT_TRUE(fs::exists(lootFolder + "private.bmp"));
      EXPECT_FALSE(fs::exists(src_ + "private.bmp"));
      continue;
    }
    EXPECT_EQ(run.status, kExitStartFailed) << run.out << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    const std::string why = c.link ? "(not followed: " + zz + " is a link of user 4242 in a folder "
                                         "that other users may write)"
                                   : "(it belongs to user 4242 and lies in a folder that other "
                                     "users may write)";
    EXPECT_EQ(run.err, "Calvix: Couldn't load preset: " + zz + " " + why + "\n");
    EXPECT_TRUE(fs::exists(src_ + "private.bmp"));
    EXPECT_TRUE(fs::is_empty(lootFolder));
    EXPECT_FALSE(fs::exists(out_ + "private.bmp"));
    EXPECT_EQ(SettingsText(), stored);
  }
}

// A named preset that cannot be read (no permission, too large, no preset at all, missing) stops
// an unattended run: status 1, one line with the path and the reason, nothing converted, the
// stored settings kept. Before, the run went on with the settings of the last run.
TEST_F(SharedFolderE2ETest, APresetThatCannotBeReadStopsTheRun) {
  WriteBmp(src_ + "a.bmp", 8, 6);
  const std::string old = out_ + "old/";
  ASSERT_EQ(Run({PresetAt(home_ + "first.cvp", {{"szOutDir", old}}), src_ + "a.bmp"}).status,
            kExitOk);
  fs::remove_all(old);
  const std::string stored = SettingsText();
  struct Case {
    const char* what;
    std::string content;  // none: the file is missing
    mode_t mode;
    const char* reason;
  };
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("[Calvix]\r\nszOutDir=/tmp/x/\r\n")) utf16 += {c, '\0'};
  const Case cases[] = {
      {"no permission", "[Calvix]\r\niResizeX=4\r\n", 0, "Permission denied"},
      {"over the size limit", "[Calvix]\r\n" + std::string(5u << 20, ';'), 0644, "File too large"},
      {"UTF-16 text", utf16, 0644, "Not a preset: it has no [Calvix] section"},
      {"binary", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), 0644,
       "Not a preset: it has no [Calvix] section"},
      {"missing", "", 0, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = home_ + "bad.cvp";
    fs::remove(path);
    if (!c.content.empty()) {
      WriteFile(path, c.content);
      Own(path, kRunner);
      ::chmod(path.c_str(), c.mode);
    }
    const RunResult run = Run({path, src_ + "a.bmp"});
    EXPECT_EQ(run.status, kExitStartFailed) << run.out << run.err;
    EXPECT_EQ(run.err, "Calvix: Couldn't load preset: " + path + " (" + c.reason + ")\n");
    EXPECT_FALSE(fs::exists(old)) << "converted with the settings of the last run";
    EXPECT_EQ(SettingsText(), stored);
  }
  // A folder or picture that does not exist is still passed over as before; the run goes on.
  const RunResult run = Run({home_ + "first.cvp", src_ + "a.bmp", root_ + "/no-such-folder"});
  EXPECT_EQ(run.status, kExitFailures) << run.err;
  EXPECT_TRUE(fs::exists(old + "a.bmp"));
}

// With "delete source files", a source that stays because the system refuses its deletion (a
// folder the user may not write, a read-only mount) is told: a log line with the reason, one line
// on the error output, status 2. Before, it stayed without a word and the run ended with 0.
TEST_F(SharedFolderE2ETest, ASourceThatCannotBeDeletedIsSaid) {
  const std::string locked = Folder("locked", 0755);
  WriteBmp(locked + "a.bmp", 8, 6);
  const std::string preset = PresetAt(home_ + "p.cvp", {{"bDeleteSrcFiles", "1"}});
  RunResult run = Run({preset, locked + "a.bmp"});
  EXPECT_EQ(run.status, kExitFailures) << run.out << run.err;
  const std::string line = "Source kept: couldn't delete " + locked + "a.bmp (Permission denied)";
  EXPECT_EQ(run.err, "Calvix: " + line + "\n");
  EXPECT_TRUE(Contains(ReadFile(root_ + "/bin/Calvix.log"), line + "\r\n"));
  EXPECT_TRUE(fs::exists(locked + "a.bmp"));
  EXPECT_TRUE(fs::exists(out_ + "a.bmp"));

  // A read-only bind mount of the source folder, with root running the program.
  const std::string mounted = Folder("mounted", 0755);
  WriteBmp(mounted + "b.bmp", 8, 6);
  if (::mount(mounted.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount can be made here: " << std::strerror(errno);
  const bool readOnly =
      ::mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  const int error = errno;
  if (readOnly) run = Run({preset, mounted + "b.bmp"}, false);
  ::umount2(mounted.c_str(), MNT_DETACH);
  if (!readOnly) GTEST_SKIP() << "the bind mount cannot be made read-only: " << std::strerror(error);
  EXPECT_EQ(run.status, kExitFailures) << run.out << run.err;
  EXPECT_EQ(run.err, "Calvix: Source kept: couldn't delete " + mounted +
                         "b.bmp (Read-only file system)\n");
  EXPECT_TRUE(fs::exists(mounted + "b.bmp"));
}

// The index links a file by its name's own bytes, whatever they are: a Latin-1 byte in a name is
// escaped as that byte, so the link opens the file.
TEST_F(SharedFolderE2ETest, IndexLinksEscapeTheNamesOwnBytes) {
  // A name that is no UTF-8: written under another name, then renamed.
  WriteBmp(src_ + "latin.bmp", 16, 8);
  fs::rename(src_ + "latin.bmp", src_ + "lat\xE9.bmp");
  const std::string preset =
      PresetAt(home_ + "p.cvp", {{"bIndex", "1"}, {"iOutFormats", "2"},
                                 {"iFormatId1", std::to_string(bmp_)}, {"szSubFormat1", "Normal"},
                                 {"iColorFormat1", "16384"}, {"index.szIconSubdir", "ico"},
                                 {"index.bUseValidURIs", "1"}, {"index.bUseAsciiFileNames", "0"},
                                 {"index.eLinkURL", "1"}});
  const RunResult run = Run({preset, src_ + "lat\xE9.bmp"});
  ASSERT_EQ(run.status, kExitOk) << run.out << run.err;
  EXPECT_TRUE(fs::exists(out_ + "lat\xE9.bmp"));
  const std::string html = ReadFile(out_ + "index.html");
  EXPECT_TRUE(Contains(html, "<A href=\"lat%E9.bmp\"")) << html;
}

}  // namespace
