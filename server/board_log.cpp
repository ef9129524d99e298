// The drawing log's whole life: opened when a sheet's first drawing command is relayed,
// written per relayed message, closed by a clear or by the server's end. Only this file
// touches logFile and logPending; a failed write is reported once per file.
#include <cerrno>
#include <string>
#include <system_error>

#include "record/drawing_log.h"
#include "server/command.h"
#include "server/console.h"
#include "server/ptb_server.h"

namespace {

std::string errorText(int error) {
    return std::generic_category().message(error != 0 ? error : EIO);
}

}  // namespace

bool PTBServer::openLog() {
    closeLog();
    logFile = openLogFile(&logPath);
    if (logFile == nullptr) {
        console::error(console_text::LOG_OPEN_FAILED);
        if (fatalStop) {
            fatalStop(1);
        }
        return false;
    }
    logWriteReported = false;
    return true;
}

bool PTBServer::logRelayed(const MemberSlots& slots, const uint8_t* message, int length) {
    if (!logging) {
        return true;
    }
    switch (commandInfo(message[0]).kind) {
        case CommandKind::points:
            if (logPending) {
                if (!openLog()) {
                    return false;
                }
                writeLogHeader(slots);
                logPending = false;
            }
            appendLog(message, length);
            break;
        case CommandKind::attribute:
            // While a new log is pending its header will carry the change.
            if (!logPending) {
                appendLog(message, length);
            }
            break;
        case CommandKind::clear:
            logPending = true;
            closeLog();
            break;
        case CommandKind::none:
            break;
    }
    return true;
}

void PTBServer::closeLog() {
    if (logFile == nullptr) {
        return;
    }
    // Buffered records reach the file at the close, so its failure is a failed write.
    errno = 0;
    if (std::fclose(logFile) != 0) {
        reportLogWriteFailure(errno);
    }
    logFile = nullptr;
}

void PTBServer::writeLogHeader(const MemberSlots& slots) {
    errno = 0;
    if (!::writeLogHeader(logFile, slots)) {
        reportLogWriteFailure(errno);
    }
}

void PTBServer::appendLog(const uint8_t* record, int length) {
    errno = 0;
    if (!writeLogRecord(logFile, record, static_cast<std::size_t>(length))) {
        reportLogWriteFailure(errno);
    }
}

// One line per log file, at its first failed write: the operator learns that the sheet is
// incomplete without a line for every relayed message after it.
void PTBServer::reportLogWriteFailure(int error) {
    if (!logWriteReported) {
        logWriteReported = true;
        console::error(std::string(console_text::LOG_WRITE_FAILED) + logPath + ": " +
                       errorText(error) + "\n");
    }
}
