// The operator's console: every text the program shows, how it reaches the terminal, the menu
// input and the requests to stop. The platform console calls live in console_posix.cpp and
// console_win32.cpp.
//
// The Japanese texts are Shift-JIS (code page 932) bytes. They are written unchanged to a pipe
// or a file; on a terminal whose character set is another one they are converted to it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace console_text {

inline constexpr std::string_view PORT_ERROR =  // "Error : ポート番号の値がおかしい。"
    "Error : "
    "\x83\x7c\x81\x5b\x83\x67\x94\xd4\x8d\x86\x82\xcc\x92\x6c\x82\xaa\x82\xa8\x82\xa9\x82\xb5\x82"
    "\xa2\x81\x42\n";
inline constexpr std::string_view STARTUP_ERROR =
    "Lorvix::Startup() \x83\x47\x83\x89\x81\x5b\n";  // エラー
inline constexpr std::string_view BANNER_RULE = "===========================\n";
inline constexpr std::string_view BANNER_TITLE =
    "Pintoboa\x83\x54\x81\x5b\x83\x6f ver1.3\n";  // サーバ
inline constexpr std::string_view BANNER_WAITING =
    "\x94\xd4\x82\xc5\x91\xd2\x8b\x40\n";  // "%d番で待機"
inline constexpr std::string_view BANNER_MENU =
    "0:\x8f\x49\x97\xb9 1:\x90\xda\x91\xb1\x90\x94\n";  // 0:終了 1:接続数
inline constexpr std::string_view CONNECTION_COUNT =
    "\x90\xda\x91\xb1\x90\x94 : ";                   // "接続数 : %d"
inline constexpr std::string_view LOG_OPEN_FAILED =  // "ファイルのオープンに失敗"
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc9\x8e\xb8\x94"
    "\x73\n";

// Plain texts, each completed by the code that writes it.
inline constexpr std::string_view LISTENER_ERROR = "tcpMake() error (";  // code, ")\n"
inline constexpr std::string_view SHUTDOWN_STUCK =
    "shutdown: connection threads did not end in time\n";
inline constexpr std::string_view CLIENT_LINE = "client ";                          // address:port
inline constexpr std::string_view CLOSE_LINE = "close ";                            // address:port
inline constexpr std::string_view LOG_WRITE_FAILED = "drawing log: cannot write ";  // name: why
inline constexpr std::string_view SNAPSHOT_NOT_SAVED = "snapshot not saved: ";      // why
// Debug lines.
inline constexpr std::string_view PICTURE_REQUEST = "req img to ID";  // slot
inline constexpr std::string_view MEMBER_LINE = "member : ";          // member count
inline constexpr std::string_view RAW_SUFFIX = ":RAW";
inline constexpr std::string_view SRL_SUFFIX = ":SRL";
inline constexpr std::string_view SAVE_BMP_RAW = "save BMP (RAW)";
inline constexpr std::string_view SAVE_BMP_SRL = "save BMP (SRL)";

}  // namespace console_text

namespace console {

// Reads the terminal's character set; call once at start.
void initialise();

// Writes `text` (Shift-JIS) to `stream` and flushes it; whole lines never interleave.
void write(std::FILE* stream, std::string_view text);
inline void out(std::string_view text) {
    write(stdout, text);
}
inline void error(std::string_view text) {
    write(stderr, text);
}

// One debug line on standard output, ended and flushed.
void debugLine(std::string_view line);

// SIGINT and SIGTERM become a stop request with status 0; SIGPIPE and SIGXFSZ are ignored.
void installStopSignals();
// Asks the menu to end with `status`; callable from any thread.
void requestStop(int status);

struct MenuChoice {
    bool stop;  // a stop was requested: end with `status`
    int status;
    int number;  // the number entered, when !stop
};
// Waits for the next number on standard input, or a stop request. Input that is not a number
// is discarded up to the end of its line. At the end of input the console is no longer read
// and only a stop request ends the wait.
MenuChoice readMenuChoice();

}  // namespace console
