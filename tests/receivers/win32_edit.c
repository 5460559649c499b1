/* A chat line as a Windows game has one: a single-line EDIT control that
 * selects all on Ctrl+A. Driven over standard input and output, one command
 * a line:
 *   get        -> its text as UTF-8 in hex, or "-" when empty
 *   set HEX    -> "ok" after setting its text (UTF-8 in hex)
 *   focus      -> "ok" after making it the active window's focus
 *   when       -> microseconds since the Unix epoch of its last text change,
 *                 0 before any
 * At start it prints "ready XID", XID the X window that wine shows it in.
 * With --trace, every key message it takes goes to standard error. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FOCUS_MESSAGE (WM_APP + 1)

static HWND top_window;
static HWND edit;
static WNDPROC stock_edit_proc;
static int trace;
static volatile LONGLONG changed_at; /* microseconds since the Unix epoch */

static LONGLONG now_microseconds(void) {
  FILETIME time;
  GetSystemTimePreciseAsFileTime(&time);
  ULONGLONG ticks = ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
  return (LONGLONG)(ticks / 10 - 11644473600000000ULL);
}

static void write_line(const char *line) {
  DWORD written;
  char buffer[8192];
  int length = snprintf(buffer, sizeof buffer, "%s\n", line);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, (DWORD)length, &written, NULL);
}

static LRESULT CALLBACK edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (trace && (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR))
    fprintf(stderr, "%s vk=%02x scan=%02x\n",
            message == WM_KEYDOWN ? "down" : message == WM_KEYUP ? "up" : "char",
            (unsigned)wparam, (unsigned)((lparam >> 16) & 0x1ff));
  /* wine's EDIT has no select-all key; Windows' own has had Ctrl+A since
   * Vista, and a chat line is erased with it. */
  if (message == WM_KEYDOWN && wparam == 'A' && GetKeyState(VK_CONTROL) < 0) {
    SendMessageW(window, EM_SETSEL, 0, -1);
    return 0;
  }
  if (message == WM_CHAR && wparam == 1) return 0; /* the Ctrl+A character */
  return CallWindowProcW(stock_edit_proc, window, message, wparam, lparam);
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETFOCUS:
    case FOCUS_MESSAGE:
      SetFocus(edit);
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == EN_CHANGE) changed_at = now_microseconds();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

static void answer_get(void) {
  static WCHAR wide[4096];
  static char utf8[16384];
  static char hex[32768 + 1];
  int count = GetWindowTextW(edit, wide, 4096);
  int bytes = count > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, count, utf8, sizeof utf8, NULL, NULL) : 0;
  if (bytes <= 0) {
    write_line("-");
    return;
  }
  for (int i = 0; i < bytes; ++i) sprintf(hex + 2 * i, "%02x", (unsigned char)utf8[i]);
  write_line(hex);
}

static void answer_set(const char *hex) {
  static char utf8[16384];
  static WCHAR wide[4096];
  size_t length = 0;
  while (hex[0] && hex[1] && length + 1 < sizeof utf8) {
    int high = hex_digit(hex[0]), low = hex_digit(hex[1]);
    if (high < 0 || low < 0) break;
    utf8[length++] = (char)(high * 16 + low);
    hex += 2;
  }
  int count = length ? MultiByteToWideChar(CP_UTF8, 0, utf8, (int)length, wide, 4095) : 0;
  wide[count] = 0;
  SetWindowTextW(edit, wide);
  write_line("ok");
}

/* Commands arrive on a thread of their own; the window's thread keeps
 * taking keys meanwhile. */
static DWORD WINAPI read_commands(LPVOID unused) {
  static char line[40000];
  size_t length = 0;
  char c;
  DWORD got;
  (void)unused;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, NULL) && got == 1) {
    if (c != '\n') {
      if (length + 1 < sizeof line) line[length++] = c;
      continue;
    }
    line[length] = 0;
    length = 0;
    if (strcmp(line, "get") == 0)
      answer_get();
    else if (strncmp(line, "set ", 4) == 0)
      answer_set(line + 4);
    else if (strcmp(line, "set") == 0)
      answer_set("");
    else if (strcmp(line, "when") == 0) {
      char answer[32];
      snprintf(answer, sizeof answer, "%lld", (long long)changed_at);
      write_line(answer);
    } else if (strcmp(line, "focus") == 0) {
      SetForegroundWindow(top_window);
      SendMessageW(top_window, FOCUS_MESSAGE, 0, 0);
      write_line("ok");
    } else
      write_line("?");
  }
  PostMessageW(top_window, WM_CLOSE, 0, 0);
  return 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)previous;
  (void)show;
  trace = strstr(command_line, "--trace") != NULL;

  WNDCLASSW window_class = {0};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  window_class.lpszClassName = L"chatglot_edit_receiver";
  RegisterClassW(&window_class);

  top_window = CreateWindowExW(0, L"chatglot_edit_receiver", L"chat line", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               640, 80, NULL, NULL, instance, NULL);
  edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 4, 4, 620, 28,
                         top_window, NULL, instance, NULL);
  SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  stock_edit_proc = (WNDPROC)SetWindowLongPtrW(edit, GWLP_WNDPROC, (LONG_PTR)edit_proc);
  SetFocus(edit);

  /* wine keeps the X window of a top-level window as this property. */
  char ready[64];
  snprintf(ready, sizeof ready, "ready %lu",
           (unsigned long)(ULONG_PTR)GetPropA(top_window, "__wine_x11_whole_window"));
  write_line(ready);
  CreateThread(NULL, 0, read_commands, NULL, 0, NULL);

  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
