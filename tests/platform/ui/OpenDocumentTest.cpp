// Help opens the user guide at its topic on every desktop: xdg-open, in its generic mode (window
// managers without a desktop environment), drops the "#anchor" of a file address, so a guide
// with an anchor is opened through a forwarding page that keeps it. The test puts a stand-in
// for xdg-open first on PATH that opens what the generic mode opens: the file, anchor dropped.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdlib>
#include <string>

#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
using plat::WString;

namespace {

// What a generic-mode xdg-open hands to the browser: a file address becomes its path, anchor and
// query dropped, %XX decoded. The stand-in writes that path (or any other address) into a log.
constexpr const char* kGenericXdgOpen = R"SH(#!/bin/sh
case "$1" in
  file://*)
    p="${1#file://}"; p="${p%%#*}"; p="${p%%\?*}"
    python3 -c 'import sys, urllib.parse; sys.stdout.write(urllib.parse.unquote(sys.argv[1]))' \
      "$p" > "$CALVIX_XDG_LOG.tmp" ;;
  *) printf '%s' "$1" > "$CALVIX_XDG_LOG.tmp" ;;
esac
mv "$CALVIX_XDG_LOG.tmp" "$CALVIX_XDG_LOG"
)SH";

WString Wide(const QString& s) { return WString(reinterpret_cast<const char16_t*>(s.utf16())); }

class OpenDocument : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    bin_ = dir_.path() + "/bin";
    runtime_ = dir_.path() + "/runtime";
    ASSERT_TRUE(QDir().mkpath(bin_));
    ASSERT_TRUE(QDir().mkpath(runtime_));
    QFile tool(bin_ + "/xdg-open");
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write(kGenericXdgOpen);
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    log_ = dir_.path() + "/opened";
    for (const char* name : {"PATH", "XDG_RUNTIME_DIR", "CALVIX_XDG_LOG"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::string(v) : std::string(), v != nullptr});
    }
    const std::string path = bin_.toStdString() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.toLocal8Bit().constData(), 1);
    setenv("CALVIX_XDG_LOG", log_.toLocal8Bit().constData(), 1);
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
    UiTest::TearDown();
  }

  // What the stand-in was asked to open, once it has run (a hang guard, not a time bound).
  QString Opened() {
    QElapsedTimer guard;
    guard.start();
    while (!QFile::exists(log_) && guard.elapsed() < 60000) QThread::msleep(10);
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QString opened = QString::fromUtf8(f.readAll());
    f.close();
    QFile::remove(log_);
    return opened;
  }

  QString Guide(const QString& folderName) {
    const QString folder = dir_.path() + "/" + folderName;
    QDir().mkpath(folder);
    const QString guide = folder + "/Calvix.html";
    QFile f(guide);
    f.open(QIODevice::WriteOnly);
    f.write("<html><body><h2 id=\"topic-9901\">File formats</h2></body></html>");
    return guide;
  }

  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  QTemporaryDir dir_;
  QString bin_, runtime_, log_;
  std::vector<Saved> saved_;
};

TEST_F(OpenDocument, AnAnchorSurvivesTheGenericOpener) {
  // Blanks, "&" and non-ASCII letters in the folder must survive both the page and the opener.
  const QString guide = Guide(QStringLiteral("Help & guide \u00e9t\u00e9"));
  ASSERT_TRUE(plat::ui::OpenDocumentAt(Wide(guide), u"topic-9901"));
  const QString opened = Opened();
  // The opener got a page in the user's runtime folder (the guide itself would lose the topic) ...
  ASSERT_TRUE(opened.startsWith(runtime_ + "/")) << opened.toStdString();
  QFile page(opened);
  ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << opened.toStdString();
  const QString html = QString::fromUtf8(page.readAll());
  // ... which sends the browser on to the guide at the topic, in its refresh, script and link.
  QUrl target = QUrl::fromLocalFile(guide);
  target.setFragment(QStringLiteral("topic-9901"));
  const QString address = target.toString(QUrl::FullyEncoded);
  QString attribute = address;
  attribute.replace(u'&', QStringLiteral("&amp;"));
  EXPECT_TRUE(html.contains("content=\"0; url=" + attribute + "\"")) << html.toStdString();
  EXPECT_TRUE(html.contains("location.replace(\"" + address + "\")")) << html.toStdString();
  EXPECT_TRUE(html.contains("href=\"" + attribute + "\"")) << html.toStdString();
  EXPECT_EQ(QUrl(address).fragment(), QStringLiteral("topic-9901"));
  EXPECT_EQ(QUrl(address).toLocalFile(), guide);

  // Without an anchor the guide itself is opened.
  ASSERT_TRUE(plat::ui::OpenDocumentAt(Wide(guide), u""));
  EXPECT_EQ(Opened().toStdString(), guide.toStdString());
}

}  // namespace
