// A Qt5 QLineEdit standing in for a game's chat line; Ctrl+A selects all in it.
// Prints "ready <window>" once it holds the focus, then answers one command
// per line on standard input: get, set <hex>, focus, when (see
// tests/support/receivers.h).
#include <QApplication>
#include <QByteArray>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

long long nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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
      const std::string command = line.substr(0, line.find(' '));
      const std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : "";
      if (command == "get") {
        const QByteArray hex = edit.text().toUtf8().toHex();
        answer(hex.isEmpty() ? "-" : hex.toStdString());
      } else if (command == "set") {
        edit.setText(QString::fromUtf8(QByteArray::fromHex(QByteArray::fromStdString(argument))));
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
