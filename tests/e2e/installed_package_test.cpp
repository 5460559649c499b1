// What an install puts in place: the page chatglot points to, and the
// chatglot a package installed, started as the desktop's menu starts it.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/dialogue.h"
#include "tests/support/pty_process.h"
#include "tests/support/xvfb.h"

namespace chatglot {
namespace {

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktopEntry(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::map<std::string, std::string> keys;
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (line.starts_with('[')) {
      inEntry = line == "[Desktop Entry]";
    } else if (const auto equals = line.find('='); inEntry && equals != std::string::npos) {
      keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return keys;
}

std::vector<std::string> words(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// This build installed under a scratch DESTDIR: the address printed at
// start-up names the installed index.html, and each page it links to is
// installed beside it.
TEST(Install, DocumentationAddressIsAnInstalledPage) {
  char pattern[] = "/tmp/chatglot-install-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> removeRoot(
      &root, [](const std::filesystem::path* path) { std::filesystem::remove_all(*path); });
  const std::string install = "DESTDIR='" + root.string() + "' '" CHATGLOT_CMAKE "' --install '" CHATGLOT_BUILD_DIR
                              "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;

  const std::string address(documentationAddress());
  ASSERT_TRUE(address.starts_with("file:///")) << address;
  const std::filesystem::path page = root / address.substr(std::string_view("file:///").size());
  ASSERT_TRUE(std::filesystem::is_regular_file(page)) << page << " is not what the install put in place";
  const std::string html = contentOf(page);
  EXPECT_EQ(html, contentOf(CHATGLOT_SOURCE_DIR "/docs/index.html"));

  const std::regex link(R"re(href="([^"#:]+)")re");
  for (auto found = std::sregex_iterator(html.begin(), html.end(), link); found != std::sregex_iterator(); ++found) {
    EXPECT_TRUE(std::filesystem::is_regular_file(page.parent_path() / (*found)[1].str())) << (*found)[1];
  }
}

// The chatglot a package installed, started by its menu entry's command.
// Runs only when CHATGLOT_INSTALLED is set (scripts/package.sh --check sets
// it after installing the .deb); skipped otherwise.
TEST(InstalledPackage, ItsMenuEntryReachesTheDialogueAndPointsToItsInstalledPage) {
  const char* installed = std::getenv("CHATGLOT_INSTALLED");
  if (installed == nullptr) GTEST_SKIP() << "no installed chatglot to check (CHATGLOT_INSTALLED unset)";
  ASSERT_TRUE(std::filesystem::exists(installed)) << installed;
  EXPECT_TRUE(std::filesystem::exists("/usr/share/doc/chatglot/index.html"));
  EXPECT_TRUE(std::filesystem::exists("/usr/share/doc/chatglot/user-guide.md"));
  EXPECT_TRUE(std::filesystem::exists("/usr/share/man/man1/chatglot.1.gz"));

  auto entry = desktopEntry("/usr/share/applications/chatglot.desktop");
  // The dialogue needs a terminal: the menu must open one.
  EXPECT_EQ(entry["Terminal"], "true");
  EXPECT_EQ(entry["Name"], "chatglot");
  const std::vector<std::string> command = words(entry["Exec"]);
  ASSERT_FALSE(command.empty()) << "the menu entry has no command";
  EXPECT_EQ(entry["Exec"].find('%'), std::string::npos) << "chatglot takes no file or address: " << entry["Exec"];
  // KWin lets the program type into native Wayland windows only when a
  // desktop file names its absolute path and the interface.
  EXPECT_EQ(entry["Exec"], "/usr/bin/chatglot");
  EXPECT_EQ(entry["X-KDE-Wayland-Interfaces"], "org_kde_kwin_fake_input");

  test::Xvfb xvfb;
  // Through env with a session's PATH, which looks a bare name up as the menu does.
  std::vector<std::string> argv{"/usr/bin/env"};
  argv.insert(argv.end(), command.begin(), command.end());
  test::PtyProcess chatglot(argv, {{"DISPLAY", xvfb.display()}, {"PATH", "/usr/bin:/bin"}});
  ASSERT_TRUE(chatglot.waitForOutput("[en] : ")) << chatglot.output() << chatglot.error();
  const std::string page = "file:///usr/share/doc/chatglot/index.html";
  EXPECT_NE(chatglot.output().find(page), std::string::npos) << chatglot.output();
  for (const char* prompt : {"[Key.alt_r] : ", "[ctrl+a] : ", "enjoy !\r\n"}) {
    chatglot.type("\n");
    ASSERT_TRUE(chatglot.waitForOutput(prompt)) << chatglot.output() << chatglot.error();
  }
  chatglot.signal(SIGTERM);
  const auto status = chatglot.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  EXPECT_EQ(chatglot.error(), "");
}

}  // namespace
}  // namespace chatglot
