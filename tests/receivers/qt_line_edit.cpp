// A Qt5 QLineEdit standing in for a game's chat line; Ctrl+A selects all in it.
// Prints "ready <window>" once it holds the focus, then answers one command
// per line on standard input: get, set <hex>, focus, when (see
// tests/support/receivers.h).
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <string>
#include <unistd.h>

#include "tests/receivers/line_protocol.h"

using namespace chatglot::test;

namespace {

void focus(QLineEdit& edit) {
  edit.activateWindow();
  edit.setFocus();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QLineEdit edit;
  edit.setWindowTitle("chatglot test line edit");
  edit.resize(600, 40);
  long long changed = 0;
  QObject::connect(&edit, &QLineEdit::textChanged, [&] { changed = nowMicros(); });

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      application.quit();
      return;
    }
    pending.append(chunk, static_cast<size_t>(n));
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      const auto [command, argument] = Command(line);
      if (command == "get") {
        const std::string text = edit.text().toStdString();
        answer(text.empty() ? "-" : toHex(text));
      } else if (command == "set") {
        edit.setText(QString::fromStdString(fromHex(argument)));
        edit.end(false);
        answer("ok");
      } else if (command == "focus") {
        focus(edit);
        answer("ok");
      } else if (command == "when") {
        answer(std::to_string(changed));
      } else {
        answer("unknown command");
      }
    }
  });

  edit.show();
  focus(edit);
  // Ready once Qt itself sees the focus, or after two seconds.
  int attempts = 0;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (edit.hasFocus() && QApplication::focusWindow() != nullptr) {
      answer("ready " + std::to_string(edit.winId()));
      check.stop();
    } else if (++attempts % 10 == 0) {
      focus(edit);
    }
    if (attempts > 100) {
      answer("ready " + std::to_string(edit.winId()));
      check.stop();
    }
  });
  check.start(20);
  return application.exec();
}
