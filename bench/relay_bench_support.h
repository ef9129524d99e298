// The relay benchmark's names for the shared test support (tests/support): loopback sockets
// with deadlines and the free-port picker.
#pragma once

#include "support/loopback.h"

namespace relay_bench {

using BenchError = board_test::SupportError;
using board_test::acceptClient;
using board_test::Clock;
using board_test::connectLoopback;
using board_test::expectBytes;
using board_test::listenLoopback;
using board_test::pickFreePort;
using board_test::readByte;
using board_test::readExact;
using board_test::sendAll;
using board_test::Socket;
using board_test::tryConnect;
using board_test::waitForClose;
using board_test::waitReadable;

}  // namespace relay_bench
