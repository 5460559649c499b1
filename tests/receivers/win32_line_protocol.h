/* What the Win32 receivers share of their line protocol over standard input
 * and output (tests/receivers/win32_edit.c describes it): times, hex text,
 * the ready line, the trace of key messages. */
#pragma once

#include <windows.h>

#include <stdio.h>
#include <string.h>

/* Microseconds since the Unix epoch. */
static inline LONGLONG now_microseconds(void) {
  FILETIME time;
  GetSystemTimePreciseAsFileTime(&time);
  ULONGLONG ticks = ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
  return (LONGLONG)(ticks / 10 - 11644473600000000ULL);
}

static inline void write_line(const char *text) {
  DWORD written;
  char buffer[8192];
  int length = snprintf(buffer, sizeof buffer, "%s\n", text);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, (DWORD)length, &written, NULL);
}

#define HEX_LINE_ROOM 16384 /* UTF-8 bytes */

/* The answer to get: |bytes| of UTF-8 in hex, or "-" for none. */
static inline void write_hex_line(const char *utf8, int bytes) {
  static char hex[2 * HEX_LINE_ROOM + 1];
  if (bytes <= 0) {
    write_line("-");
    return;
  }
  if (bytes > HEX_LINE_ROOM) bytes = HEX_LINE_ROOM;
  for (int i = 0; i < bytes; ++i) sprintf(hex + 2 * i, "%02x", (unsigned char)utf8[i]);
  write_line(hex);
}

static inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/* The bytes of |hex| up to the first that is not two hex digits, at most
 * |room| of them; returns how many. */
static inline size_t read_hex(const char *hex, char *utf8, size_t room) {
  size_t length = 0;
  while (hex[0] && hex[1] && length < room) {
    int high = hex_digit(hex[0]), low = hex_digit(hex[1]);
    if (high < 0 || low < 0) break;
    utf8[length++] = (char)(high * 16 + low);
    hex += 2;
  }
  return length;
}

/* One command line from standard input, without its newline, cut to |room|
 * - 1 bytes; 0 at the end of input. */
static inline int read_command(char *line, size_t room) {
  size_t length = 0;
  char c;
  DWORD got;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, NULL) && got == 1) {
    if (c == '\n') {
      line[length] = 0;
      return 1;
    }
    if (length + 1 < room) line[length++] = c;
  }
  return 0;
}

/* With --trace, every key message taken goes to standard error. */
static inline void trace_key_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR)
    fprintf(stderr, "%lu.%03lu game %s vk=%02x scan=%02x\n", GetTickCount() / 1000, GetTickCount() % 1000,
            message == WM_KEYDOWN ? "down" : message == WM_KEYUP ? "up" : "char",
            (unsigned)wparam, (unsigned)((lparam >> 16) & 0x1ff));
}

/* "ready XID": wine keeps the X window of a top-level window as this
 * property. */
static inline void write_ready(HWND top_window) {
  char ready[64];
  snprintf(ready, sizeof ready, "ready %lu",
           (unsigned long)(ULONG_PTR)GetPropA(top_window, "__wine_x11_whole_window"));
  write_line(ready);
}
