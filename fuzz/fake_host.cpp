/*
 * Implements the miniature host. The constructor stores the addresses of three static callbacks in
 * the context words, and beginCall installs one call's arguments, screen record and error-code
 * address. Each callback reaches the active host through the static current_ pointer, takes
 * arguments strictly in list order and logs every fetch.
 */
#include "fuzz/fake_host.h"

#include <utility>

namespace fuzz_host {

FakeHost* FakeHost::current_ = nullptr;

// Four spare words follow BK_HOST_CONTEXT_WORDS, all zero; any entry not set here or in beginCall
// stays 0.
FakeHost::FakeHost() : words_(BK_HOST_CONTEXT_WORDS + 4, 0) {
    words_[BK_HOST_NEXT_VARIABLE_BUFFER] = reinterpret_cast<uintptr_t>(&FakeHost::nextVariable);
    words_[BK_HOST_NEXT_INT_PARAMETER] = reinterpret_cast<uintptr_t>(&FakeHost::nextInt);
    words_[BK_HOST_SCREEN_BUFFER] = reinterpret_cast<uintptr_t>(&FakeHost::screenBuffer);
}

void FakeHost::beginCall(std::vector<Argument> arguments, const uintptr_t* screen,
                         const int32_t* errorCode) {
    // The callbacks are static and find their host only through current_, so the host that began
    // the latest call receives every fetch.
    current_ = this;
    arguments_ = std::move(arguments);
    next_ = 0;
    screen_ = screen;
    calls_.clear();
    screenId_ = 0;
    words_[BK_HOST_ERROR_CODE] = reinterpret_cast<uintptr_t>(errorCode);
}

int32_t FakeHost::nextInt(int32_t) {
    FakeHost& host = *current_;
    // A refused fetch does not advance next_, so the following fetch sees the same argument again.
    if (host.next_ >= host.arguments_.size() || host.arguments_[host.next_].variable) {
        host.calls_ += 'x';
        return 0;
    }
    host.calls_ += 'i';
    return host.arguments_[host.next_++].value;
}

void* FakeHost::nextVariable() {
    FakeHost& host = *current_;
    if (host.next_ >= host.arguments_.size() || !host.arguments_[host.next_].variable) {
        host.calls_ += 'x';
        return nullptr;
    }
    host.calls_ += 'v';
    return host.arguments_[host.next_++].address;
}

const uintptr_t* FakeHost::screenBuffer(int32_t id) {
    FakeHost& host = *current_;
    host.calls_ += 's';
    host.screenId_ = id;
    return host.screen_;
}

}  // namespace fuzz_host
