// Relay and join figures of the real server program, each beside a yardstick measured in the
// same run on the same machine:
//   relay:   four members send SET_LINE under a window of unechoed messages; delivered messages
//            per second and send-to-echo latency, for three in-process relays (two trivial ones,
//            one batching), Redis pub/sub, the server, and the server writing its log (-f);
//   stalled: one member of the server stops reading while the other three draw at full speed:
//            their longest pause, and when and how the stalled member is dropped;
//   join:    a newcomer joins (one member uploads a RAW picture for it) and leaves again; time
//            from greeting to MEMBER_COUNT, beside the round trip of the picture to an echo peer.
// A plain main(): Google Benchmark's per-iteration model does not fit a load spread over many
// connections and threads.
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "relay_bench_board.h"
#include "relay_bench_load.h"
#include "relay_bench_redis.h"
#include "relay_bench_reference.h"
#include "relay_bench_server.h"
#include "server/command.h"
#include "server/protocol.h"

using namespace relay_bench;

namespace {

// Every relay, Redis run and server run uses four connections. The stalled test joins these four,
// and three of them draw. joinNewcomer treats a slot of 4 or more as a full board.
constexpr int MEMBERS = 4;
// Setting the stalled member's receive buffer this small makes the bytes it never reads back up
// onto the server soon after the load starts.
constexpr int STALLED_RECEIVE_BUFFER = 64 * 1024;
// This option is passed only for the SERVER_LOGGING run, and only that run reads the number of log
// bytes.
constexpr const char* LOGGING_OPTION = "-f";

// These are the defaults. parseSettings overrides them from the command line and then checks runs,
// joins, window, measured and warm-up against fixed bounds; stalledLoad and warmUpJoins cannot be
// set there.
struct Settings {
    std::string server = BOARD_SERVER_PATH;  // the program measured
    bool relay = true;
    bool stalled = true;
    bool join = true;
    int runs = 3;
    LoadSettings load;
    std::string redis = findRedisServer();  // empty: no Redis run
    Clock::duration stalledLoad = std::chrono::seconds(5);
    int joins = 200;
    int warmUpJoins = 20;
};

// The vector is taken by value, so sorting never reorders the caller's figures. Empty input gives
// 0. For example, {3,1,2} gives 2, and {4,1,3,2} gives (2+3)/2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The index is floor(fraction * n), clamped to the last element, so the result is always a sample
// that was measured. With 200 samples and 0.99 the index is 198, the second largest. With 50
// samples it is floor(49.5) = 49, the largest.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

// ---- relay ----

enum Relay { TRIVIAL_THREADS, TRIVIAL_EPOLL, BATCHING, REDIS, SERVER, SERVER_LOGGING, RELAYS };
// The names are indexed by the Relay enum, so their order must match it.
constexpr const char* RELAY_NAMES[RELAYS] = {"trivial/thread", "trivial/epoll", "batching",
                                             "redis pub/sub",  "server",        "server -f"};

// Holds one pass over all six relays. The ratios below are taken within the pass, so each one
// compares figures measured minutes apart on the same machine.
struct RelayRun {
    LoadFigures figures[RELAYS];
    uintmax_t logBytes = 0;  // written by the server with -f

    double rate(Relay relay) const { return figures[relay].messagesPerSecond; }
    double serverPerBatching() const { return rate(SERVER) / rate(BATCHING); }
    double serverPerRedis() const { return rate(SERVER) / rate(REDIS); }
    double p99PerBatching() const { return figures[SERVER].p99Us / figures[BATCHING].p99Us; }
    // The slowdown caused by -f, as a percentage of the plain server's rate. For example, 100000/s
    // plain and 92000/s with -f give 100 * (1 - 0.92) = 8.0 %.
    double loggingCostPercent() const {
        return 100.0 * (1.0 - rate(SERVER_LOGGING) / rate(SERVER));
    }
};

LoadFigures measureReferenceRelay(const LoadSettings& load, ReferenceRelay::Shape shape) {
    ReferenceRelay relay(MEMBERS, shape);
    // The reference relays send each new connection only a slot byte, with no greeting or join
    // exchange. That is why these members use connectTrivialMembers rather than joinMembers.
    std::vector<LoadMember> members = connectTrivialMembers(relay.port(), MEMBERS);
    // The relay threads share this process with the driving thread.
    const LoadFigures figures =
        driveLoad(members, load, [] { return processCpuSeconds() - threadCpuSeconds(); });
    members.clear();  // the relay threads end when their clients close
    return figures;
}

// Switching the framing makes driveLoad send and parse Redis commands instead of board messages.
// Relay CPU time is read from the redis-server process.
LoadFigures measureRedis(const Settings& settings) {
    RedisProcess redis(settings.redis);
    std::vector<LoadMember> members = connectRedisMembers(redis.port(), MEMBERS);
    LoadSettings load = settings.load;
    load.framing = Framing::redis;
    return driveLoad(members, load, [&] { return redis.cpuSeconds(); });
}

// A fresh server process runs for each measurement, so one run's log or board state never carries
// into the next. The log size is read only after every member has left.
LoadFigures measureServer(const Settings& settings, bool logging, uintmax_t* logBytes) {
    const LoadSettings& load = settings.load;
    ServerProcess server(settings.server, logging ? std::vector<std::string>{LOGGING_OPTION}
                                                  : std::vector<std::string>{});
    // joinMembers runs the full protocol join and checks that the members get slots 0 to 3 in
    // order.
    std::vector<LoadMember> members = joinMembers(server.port(), MEMBERS);
    const LoadFigures figures = driveLoad(members, load, [&] { return server.cpuSeconds(); });
    leaveBoard(members);
    if (logBytes != nullptr) {
        *logBytes = server.logBytes();
    }
    return figures;
}

// Each case starts and tears down its own relay. Only the default case, SERVER_LOGGING, writes
// into run.
LoadFigures measureRelay(Relay relay, const Settings& settings, RelayRun& run) {
    switch (relay) {
        case TRIVIAL_THREADS:
            return measureReferenceRelay(settings.load, ReferenceRelay::Shape::trivialThreads);
        case TRIVIAL_EPOLL:
            return measureReferenceRelay(settings.load, ReferenceRelay::Shape::trivialEpoll);
        case BATCHING:
            return measureReferenceRelay(settings.load, ReferenceRelay::Shape::batching);
        case REDIS:
            // When no redis-server was found, the REDIS row keeps default-constructed figures.
            return settings.redis.empty() ? LoadFigures{} : measureRedis(settings);
        case SERVER:
            return measureServer(settings, false, nullptr);
        default:
            return measureServer(settings, true, &run.logBytes);
    }
}

void printLoadHeader() {
    std::printf("  %-14s %12s %10s %10s %13s %13s %9s\n", "relay", "delivered/s", "p50 us",
                "p99 us", "relay cpu us", "client cpu us", "samples");
}

// Dividing CPU seconds by the number delivered and scaling by 1e6 gives microseconds per message.
// For example, 2.4 s of relay CPU over 3,000,000 deliveries prints 0.80. When nothing was
// delivered, the divisor is avoided and the CPU columns print 0.
void printLoadLine(const char* name, const LoadFigures& f) {
    const double perMessage = f.delivered > 0 ? 1e6 / static_cast<double>(f.delivered) : 0;
    std::printf("  %-14s %12.0f %10.1f %10.1f %13.2f %13.2f %9llu\n", name, f.messagesPerSecond,
                f.p50Us, f.p99Us, f.relayCpuSeconds * perMessage, f.clientCpuSeconds * perMessage,
                static_cast<unsigned long long>(f.latencySamples));
}

// Median, minimum and maximum of one figure over the runs.
template <typename Pick>
std::string spread(const std::vector<RelayRun>& runs, Pick pick, const char* format) {
    // The caller's runs hold at least one entry, because parseSettings requires runs >= 1, so
    // min_element and max_element always point at a value.
    std::vector<double> values;
    for (const RelayRun& run : runs) {
        values.push_back(pick(run));
    }
    char text[128];
    // The one format is repeated into a three-value pattern. For example, "%.2f" becomes "%.2f
    // (min %.2f, max %.2f)", which snprintf fills and cuts to 127 characters.
    const std::string pattern = std::string(format) + " (min " + format + ", max " + format + ")";
    std::snprintf(text, sizeof text, pattern.c_str(), median(values),
                  *std::min_element(values.begin(), values.end()),
                  *std::max_element(values.begin(), values.end()));
    return text;
}

// Runs every relay settings.runs times, prints each run as it finishes, then prints the median,
// minimum and maximum of each figure with the stated goals.
void runRelay(const Settings& settings) {
    const double warmUp = std::chrono::duration<double>(settings.load.warmUp).count();
    const double measured = std::chrono::duration<double>(settings.load.measured).count();
    std::printf(
        "relay: %d members, SET_LINE (9 bytes), window %d unechoed per member,\n"
        "       %.1f s warm-up + %.1f s measured\n",
        MEMBERS, settings.load.window, warmUp, measured);
    std::printf("  delivered/s: relayed messages received, summed over all %d connections\n",
                MEMBERS);
    std::printf(
        "  cpu us: CPU time per delivered message, of the relay and of the clients'\n"
        "          driving thread\n");

    if (settings.redis.empty()) {
        std::printf("  redis-server not found (apt-get install redis-server): no Redis run\n");
    }
    std::vector<RelayRun> runs;
    for (int number = 1; number <= settings.runs; ++number) {
        RelayRun run;
        // Alternate the order so that a change in the machine's load hits every relay alike.
        for (int i = 0; i < RELAYS; ++i) {
            // Odd runs go from TRIVIAL_THREADS to SERVER_LOGGING, and even runs go in reverse. In
            // run 2, i = 0 measures SERVER_LOGGING first.
            const Relay relay = static_cast<Relay>(number % 2 == 1 ? i : RELAYS - 1 - i);
            // Figures are stored by relay, not by the order they were measured in, so the tables
            // always print in enum order.
            run.figures[relay] = measureRelay(relay, settings, run);
        }
        std::printf("run %d\n", number);
        printLoadHeader();
        for (int relay = 0; relay < RELAYS; ++relay) {
            printLoadLine(RELAY_NAMES[relay], run.figures[relay]);
        }
        std::printf(
            "  server/batching %.2f   server/redis %.2f   server p99/batching p99 %.2f   "
            "cost of -f %.1f %% (%ju log bytes)\n",
            run.serverPerBatching(), run.serverPerRedis(), run.p99PerBatching(),
            run.loggingCostPercent(), run.logBytes);
        // Flushing after each run shows progress even when the output is piped.
        std::fflush(stdout);
        // The run is kept for the summary only after it has been printed, so a failure in a later
        // run still leaves earlier runs on screen.
        runs.push_back(run);
    }

    std::printf("relay, median of %d runs\n", settings.runs);
    for (int relay = 0; relay < RELAYS; ++relay) {
        std::printf(
            "  %-14s delivered/s %s   p50 us %s   p99 us %s\n", RELAY_NAMES[relay],
            spread(
                runs, [&](const RelayRun& r) { return r.figures[relay].messagesPerSecond; }, "%.0f")
                .c_str(),
            spread(
                runs, [&](const RelayRun& r) { return r.figures[relay].p50Us; }, "%.0f")
                .c_str(),
            spread(
                runs, [&](const RelayRun& r) { return r.figures[relay].p99Us; }, "%.0f")
                .c_str());
    }
    // Each ratio is computed per run, and then its spread over the runs is taken. This is not a
    // ratio of the medians.
    std::printf("  server/batching messages/s %s; goal >= 0.50\n",
                spread(
                    runs, [](const RelayRun& r) { return r.serverPerBatching(); }, "%.2f")
                    .c_str());
    std::printf("  server/redis messages/s %s; goal >= 1.50\n",
                spread(
                    runs, [](const RelayRun& r) { return r.serverPerRedis(); }, "%.2f")
                    .c_str());
    std::printf("  server p99/batching p99 %s; goal <= 2.00\n",
                spread(
                    runs, [](const RelayRun& r) { return r.p99PerBatching(); }, "%.2f")
                    .c_str());
    std::printf("  cost of -f %s %%; goal < 10 %%\n",
                spread(
                    runs, [](const RelayRun& r) { return r.loggingCostPercent(); }, "%.1f")
                    .c_str());
}

// ---- stalled reader ----

struct StalledRun {
    // This records what the three drawers saw while the stalled member was present. In the control
    // run the field keeps its defaults.
    LoadFigures figures;
    bool closed = false;    // the stalled member's connection ended behind its buffered bytes
    int newcomerSlot = -1;  // the slot a newcomer got afterwards
    LoadFigures control;    // the same three members on a board without a fourth
};

// Three members draw at full speed on a board with a fourth that reads nothing (or, for the
// control, without a fourth member).
StalledRun measureStalled(const Settings& settings, bool withStalledMember) {
    // Each call starts its own server, so the stalled run and its control never share a board.
    ServerProcess server(settings.server, {});
    // The stalled member is the last one joined, so it holds slot 3, the highest.
    std::vector<LoadMember> members =
        joinMembers(server.port(), withStalledMember ? MEMBERS : MEMBERS - 1);
    LoadSettings load = settings.load;
    load.measured = settings.stalledLoad;
    StalledRun run;
    // The control run drives the same three members with the same settings and then leaves the
    // board normally.
    if (!withStalledMember) {
        run.control = driveLoad(members, load, [&] { return server.cpuSeconds(); });
        leaveBoard(members);
        return run;
    }
    // Moving the stalled member out of members keeps driveLoad from ever reading it. Its socket
    // stays open in this local until the function returns.
    LoadMember stalled = std::move(members.back());
    members.pop_back();
    // The buffer is shrunk only after the join, so the join's replies were read as usual.
    const int receiveBuffer = STALLED_RECEIVE_BUFFER;
    ::setsockopt(stalled.socket.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

    // While the three draw, the server's messages to the stalled member pile up behind its full
    // buffer.
    run.figures = driveLoad(members, load, [&] { return server.cpuSeconds(); });
    // After the load, this counts as closed only if the server ends the stalled connection within
    // REPLY_LIMIT.
    run.closed = waitForClose(stalled.socket, Clock::now() + REPLY_LIMIT);
    // joinNewcomer checks the join against the three drawers. A freed slot 3 is the expected
    // answer.
    LoadMember newcomer = joinNewcomer(server.port(), members);
    run.newcomerSlot = newcomer.slot;
    // The newcomer joins members so that leaveBoard cuts it as well, as the last one.
    members.push_back(std::move(newcomer));
    leaveBoard(members);
    return run;
}

void runStalled(const Settings& settings) {
    std::printf(
        "stalled: member 3 (receive buffer %d bytes) reads nothing from the start; members 0-2\n"
        "         draw at full speed (window %d) for %.1f s + %.1f s warm-up;\n"
        "         control: members 0-2 alone on the board, in the same run\n",
        STALLED_RECEIVE_BUFFER, settings.load.window,
        std::chrono::duration<double>(settings.stalledLoad).count(),
        std::chrono::duration<double>(settings.load.warmUp).count());
    std::vector<double> pauses;
    std::vector<double> controlPauses;
    std::vector<double> dropTimes;
    std::vector<double> rates;
    std::vector<double> controlRates;
    bool allDropped = true;
    for (int number = 1; number <= settings.runs; ++number) {
        // Each run measures the stalled board first and its control right after.
        StalledRun run = measureStalled(settings, true);
        run.control = measureStalled(settings, false).control;
        const LoadFigures& f = run.figures;
        // The load itself checked that the drawers lost nothing and saw one order.
        const bool dropped = f.memberCount == MEMBERS - 1 &&
                             f.memberCountReceivers == MEMBERS - 1 && run.closed &&
                             run.newcomerSlot == MEMBERS - 1;
        // A run counts as a drop only if four things hold. MEMBER_COUNT must report 3 members, all
        // 3 drawers must receive it, the stalled connection must close, and the newcomer must get
        // slot 3.
        allDropped = allDropped && dropped;
        pauses.push_back(f.longestPauseMs);
        controlPauses.push_back(run.control.longestPauseMs);
        // This is when the drawers saw MEMBER_COUNT, which stands for when the stalled member was
        // dropped.
        dropTimes.push_back(f.memberCountAtSeconds);
        rates.push_back(f.messagesPerSecond);
        controlRates.push_back(run.control.messagesPerSecond);
        std::printf(
            "run %d  delivered/s %.0f  p99 us %.0f  longest pause %.1f ms (ended %.2f s in)\n"
            "       nothing lost or reordered;"
            " MEMBER_COUNT %d to %d members %.2f s in; stalled connection %s;\n"
            "       newcomer got slot %d\n"
            "       control: delivered/s %.0f  p99 us %.0f  longest pause %.1f ms\n",
            number, f.messagesPerSecond, f.p99Us, f.longestPauseMs, f.longestPauseEndSeconds,
            f.memberCount, f.memberCountReceivers, f.memberCountAtSeconds,
            run.closed ? "closed" : "STILL OPEN", run.newcomerSlot, run.control.messagesPerSecond,
            run.control.p99Us, run.control.longestPauseMs);
        std::fflush(stdout);
    }
    // The vectors passed here each hold one value per run, so they are never empty.
    const auto line = [](const char* name, const std::vector<double>& values, const char* unit) {
        std::printf("  %-30s median %.2f %s (min %.2f, max %.2f)\n", name, median(values), unit,
                    *std::min_element(values.begin(), values.end()),
                    *std::max_element(values.begin(), values.end()));
    };
    std::printf("stalled, %d runs\n", settings.runs);
    line("delivered/s", rates, "");
    line("delivered/s, control", controlRates, "");
    line("longest pause", pauses, "ms; goal <= 100");
    line("longest pause, control", controlPauses, "ms");
    line("dropped after", dropTimes, "s; goal <= 30 (the send limit)");
    std::printf("  stalled member dropped, count lowered, slot freed in every run: %s\n",
                allDropped ? "yes" : "NO");
}

// ---- join ----

// Moments of one join, in the order the bytes travel.
enum JoinMoment {
    // A value of JoinMoment indexes the moments array of one join. Each step runs from one moment
    // to the next.
    GREETING_SENT,
    SLOT_READ,
    REQUEST_READ,
    UPLOAD_SENT,
    MODE_READ,
    PICTURE_READ,
    COUNT_READ,
    MOMENTS
};
// There is one name per step: step k runs from moment k to moment k+1. The order must follow
// JoinMoment.
constexpr const char* STEP_NAMES[MOMENTS - 1] = {
    "greeting -> newcomer has its slot byte (accept, thread start, join begins)",
    "slot byte -> member has REQ_IMG",
    "REQ_IMG -> member has handed the whole upload to its socket",
    "upload sent -> newcomer has the mode byte (server takes the rest in, join resumes)",
    "mode byte -> newcomer has the whole picture",
    "picture -> newcomer has MEMBER_COUNT",
};

// Each vector holds one entry per timed join. Warm-up joins are not recorded.
struct JoinRun {
    std::vector<double> joinUs;
    std::vector<double> floorUs;
    std::vector<double> stepUs[MOMENTS - 1];
};

double elapsedUs(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// One newcomer's join, timed from its greeting to its MEMBER_COUNT, then its CUT. The member
// has answered `answersBefore` requests before this join.
void timeOneJoin(uint16_t port, const PictureMember& member, uint64_t answersBefore,
                 const std::vector<uint8_t>& frame, std::vector<uint8_t>& picture,
                 Clock::time_point (&moments)[MOMENTS]) {
    // A new connection is made for every join. The greeting's time is taken after connecting, so
    // the TCP handshake is outside the timed span.
    const Socket newcomer = connectLoopback(port);
    moments[GREETING_SENT] = Clock::now();
    const auto deadline = moments[GREETING_SENT] + REPLY_LIMIT;
    sendAll(newcomer, reinterpret_cast<const uint8_t*>(GREETING.data()), GREETING.size());
    // The slot byte is only stored here. It is checked with the picture and the answer count at
    // the end, so the checks do not add to any step.
    const uint8_t slot = readByte(newcomer, deadline);
    moments[SLOT_READ] = Clock::now();
    uint8_t attributes[ATTRIBUTE_BYTES];
    readExact(newcomer, attributes, sizeof attributes, deadline);
    // RAW is expected because the member answers each request with the RAW upload built in
    // PictureMember.
    expectBytes(newcomer, {IMAGE_MODE_RAW}, deadline, "picture mode");
    moments[MODE_READ] = Clock::now();
    // The caller's buffer is reused for every join and is compared with frame below.
    readExact(newcomer, picture.data(), picture.size(), deadline);
    moments[PICTURE_READ] = Clock::now();
    // A count of 2 means the member in slot 0 plus the newcomer.
    expectBytes(newcomer, {MEMBER_COUNT, 2}, deadline, "MEMBER_COUNT");
    moments[COUNT_READ] = Clock::now();
    // The member's thread notes its moments just after its send, maybe after all of the above.
    while (member.answered() == answersBefore && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    // These times come from the member's thread, and the step figures subtract them from times
    // taken on this thread.
    moments[REQUEST_READ] = member.requestedAt();
    moments[UPLOAD_SENT] = member.uploadedAt();

    // Exactly one answer per join is required. A missing or extra REQ_IMG would misalign
    // answersBefore for every later join.
    if (slot != 1 || picture != frame || member.answered() != answersBefore + 1) {
        throw BenchError("the newcomer did not get slot 1 and the picture asked for it");
    }
    const uint8_t cut = CUT;
    // CUT is sent without a picture mode, so the newcomer leaves while the member stays on the
    // board for the next join.
    sendAll(newcomer, &cut, 1);
    if (!waitForClose(newcomer, Clock::now() + REPLY_LIMIT)) {
        throw BenchError("the server did not close the newcomer after CUT");
    }
}

// One member sits in slot 0 for all the joins, so every newcomer should get slot 1 and ask it for
// the picture. The echo peer carries the same number of bytes for the floor.
JoinRun measureJoins(const Settings& settings, const std::vector<uint8_t>& frame) {
    ServerProcess server(settings.server, {});
    EchoPeer echo(frame.size());
    std::vector<LoadMember> first = joinMembers(server.port(), 1);
    // PictureMember takes over the member's socket and answers every REQ_IMG from its own thread
    // while this thread plays the newcomer.
    PictureMember member(std::move(first.front()), frame);
    const Socket echoClient = connectLoopback(echo.port());

    JoinRun run;
    std::vector<uint8_t> picture(frame.size());
    // Warm-up joins go through the same path, including checks and answers, but are not recorded.
    for (int i = 0; i < settings.warmUpJoins + settings.joins; ++i) {
        // A join and a round trip in turn, so that both see the same machine.
        Clock::time_point moments[MOMENTS];
        // Passing i works because each earlier join, warm-up included, left exactly one more
        // answer.
        timeOneJoin(server.port(), member, static_cast<uint64_t>(i), frame, picture, moments);
        const auto start = Clock::now();
        sendAll(echoClient, frame.data(), frame.size());
        // The echo reply lands in the picture buffer. This is harmless because the next join
        // overwrites it and checks it again.
        readExact(echoClient, picture.data(), picture.size(), start + REPLY_LIMIT);
        const double floorUs = elapsedUs(start, Clock::now());
        if (i >= settings.warmUpJoins) {
            run.joinUs.push_back(elapsedUs(moments[GREETING_SENT], moments[COUNT_READ]));
            run.floorUs.push_back(floorUs);
            // The loop records six steps, from each moment to the next, in the order of
            // STEP_NAMES.
            for (int step = 0; step + 1 < MOMENTS; ++step) {
                run.stepUs[step].push_back(elapsedUs(moments[step], moments[step + 1]));
            }
        }
    }
    // stop joins the answering thread and throws any error it recorded. It hands the connection
    // back so leaveBoard can cut it as the last member, together with its picture mode.
    std::vector<LoadMember> last;
    last.push_back(member.stop());
    leaveBoard(last);
    return run;
}

void runJoin(const Settings& settings) {
    // A picture with some structure; its bytes are checked on arrival.
    std::vector<uint8_t> frame(FRAME_SIZE);
    // The fixed seed gives the same frame in every run. Byte i is ((i/97) % 251) XOR (two random
    // bits). For example, bytes 194 to 290 start from 2 and come out as 0 to 3.
    std::mt19937 rng(7);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>((i / 97) % 251 ^ (rng() & 3));
    }
    std::printf(
        "join: newcomer greeting -> MEMBER_COUNT while one member uploads a RAW picture\n"
        "      (%d bytes), then CUT; %d timed joins after %d untimed;\n"
        "      floor: the same bytes to an echo peer and back\n",
        FRAME_SIZE, settings.joins, settings.warmUpJoins);
    std::vector<double> ratios;
    std::vector<double> stepMedians[MOMENTS - 1];
    for (int run = 1; run <= settings.runs; ++run) {
        const JoinRun figures = measureJoins(settings, frame);
        const double joinMedian = median(figures.joinUs);
        const double floorMedian = median(figures.floorUs);
        // Each run's ratio comes from the two medians of that run. The spread over the runs is
        // printed at the end.
        ratios.push_back(joinMedian / floorMedian);
        std::printf(
            "run %d  join median %.0f us p99 %.0f us   floor median %.0f us p99 %.0f us   "
            "join/floor %.2f\n",
            run, joinMedian, percentile(figures.joinUs, 0.99), floorMedian,
            percentile(figures.floorUs, 0.99), ratios.back());
        std::printf("       steps: median us");
        for (int step = 0; step + 1 < MOMENTS; ++step) {
            // Each step keeps one median per run, and the final table takes the median of these.
            stepMedians[step].push_back(median(figures.stepUs[step]));
            std::printf(" %.1f", stepMedians[step].back());
        }
        std::printf("   p99 us");
        for (int step = 0; step + 1 < MOMENTS; ++step) {
            std::printf(" %.0f", percentile(figures.stepUs[step], 0.99));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("join/floor, median of %d runs: %.2f (min %.2f, max %.2f; goal <= 3)\n",
                settings.runs, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("join steps in order, median us (median over the runs of each run's median):\n");
    for (int step = 0; step + 1 < MOMENTS; ++step) {
        std::printf("  %6.1f  %s\n", median(stepMedians[step]), STEP_NAMES[step]);
    }
}

// ---- command line ----

[[noreturn]] void usage() {
    // The usage text goes to stderr with exit status 2. This is separate from status 1, which main
    // returns when a benchmark part fails.
    std::fprintf(
        stderr,
        "usage: relay_bench [relay|stalled|join] [--runs N] [--seconds S] [--warm-up S]\n"
        "                   [--window W] [--joins N] [--server PROGRAM] [--redis PROGRAM]\n"
        "  Runs every part when none is named. Defaults: 3 runs, 3 s measured after\n"
        "  0.5 s (stalled: 5 s), window 32, 200 joins, the server program of this build,\n"
        "  redis-server from /usr/bin (no Redis run without it).\n"
        "  Bounds: runs <= 20, seconds <= 60, warm-up <= 10, window <= 256,\n"
        "  joins <= 100000.\n");
    std::exit(2);
}

Settings parseSettings(int argc, char** argv) {
    Settings settings;
    bool named = false;
    // Reads the value after an option and advances i past it. The whole argument must parse, be
    // above 0 and be at most 1e6. Integer settings truncate the value, so "--window 0.5" passes
    // here but becomes 0 and is rejected by the bounds check.
    auto number = [&](int& i) {
        if (i + 1 >= argc) {
            usage();
        }
        char* end = nullptr;
        const double value = std::strtod(argv[++i], &end);
        if (*end != '\0' || value <= 0 || value > 1e6) {
            usage();
        }
        return value;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The first part named clears all three, and each named part then turns itself back on. So
        // "relay join" runs two parts, and naming none runs all three.
        if (argument == "relay" || argument == "stalled" || argument == "join") {
            if (!named) {
                settings.relay = settings.stalled = settings.join = false;
                named = true;
            }
            (argument == "relay"     ? settings.relay
             : argument == "stalled" ? settings.stalled
                                     : settings.join) = true;
        } else if (argument == "--server" && i + 1 < argc) {
            // Without a following argument, --server and --redis fall through to the final else
            // and print usage.
            settings.server = argv[++i];
        } else if (argument == "--redis" && i + 1 < argc) {
            settings.redis = argv[++i];
        } else if (argument == "--runs") {
            settings.runs = static_cast<int>(number(i));
        } else if (argument == "--seconds") {
            // The seconds are kept as a double up to the conversion, so fractions such as 0.25
            // survive. Only the relay and join loads use this. The stalled run replaces it with
            // stalledLoad.
            settings.load.measured = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(number(i)));
        } else if (argument == "--warm-up") {
            settings.load.warmUp = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(number(i)));
        } else if (argument == "--window") {
            settings.load.window = static_cast<int>(number(i));
        } else if (argument == "--joins") {
            settings.joins = static_cast<int>(number(i));
        } else {
            usage();
        }
    }
    using Seconds = std::chrono::duration<double>;
    // These bounds are applied after every option is read, so the order of options does not
    // matter.
    if (settings.runs < 1 || settings.runs > 20 || settings.joins < 1 || settings.joins > 100000 ||
        settings.load.window < 1 || settings.load.window > 256 ||
        settings.load.measured > Seconds(60) || settings.load.warmUp > Seconds(10)) {
        usage();
    }
    return settings;
}

}  // namespace

// The parts run in a fixed order: relay, stalled, join. Any exception from them ends the program
// with status 1.
int main(int argc, char** argv) {
    const Settings settings = parseSettings(argc, argv);
    std::printf("server program: %s\n", settings.server.c_str());
    try {
        if (settings.relay) {
            runRelay(settings);
        }
        if (settings.stalled) {
            runStalled(settings);
        }
        if (settings.join) {
            runJoin(settings);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "relay_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
