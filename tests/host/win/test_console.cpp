// The debug console's fall-backs when the console streams cannot be opened.
#include "debug_console.h"
#include "harness.h"

#include <string>
#include <vector>

using namespace ostrel::win;

namespace {

// Stands in for the real console calls and records each one by name, so the test can compare the
// exact order of steps. Each of the three flags chooses what one step reports back.
class RecordingConsole : public ConsoleApi
{
public:
    bool allocates = true;
    bool reopensStdout = true;
    bool reopensStderr = true;
    std::vector<std::string> calls;

    bool AllocateConsole() override
    {
        calls.push_back("allocate");
        return allocates;
    }
    bool ReopenOnConsole(std::FILE *stream) override
    {
        // Only stdout counts as standard output here; any other stream, in practice stderr, is
        // logged and answered as stderr.
        const bool out = stream == stdout;
        calls.push_back(out ? "reopen stdout" : "reopen stderr");
        return out ? reopensStdout : reopensStderr;
    }
    // Two different made-up descriptors: the expected logs show 71, stdout's descriptor, as the
    // source for every fall-back, for stdout and for stderr alike.
    int DescriptorOf(std::FILE *stream) override { return stream == stdout ? 71 : 72; }
    void DuplicateDescriptor(int from, int to) override
    {
        calls.push_back("dup " + std::to_string(from) + " -> " + std::to_string(to));
    }
    void SyncStandardStreams() override { calls.push_back("sync"); }
};

} // namespace

WIN_TEST(console, each_stream_falls_back_to_standard_output_when_it_cannot_be_reopened)
{
    using Calls = std::vector<std::string>;
    const struct
    {
        bool allocates, stdoutOk, stderrOk;
        Calls expected;
    } cases[] = {
        {false, true, true, Calls{"allocate"}},
        {true, true, true, Calls{"allocate", "reopen stdout", "reopen stderr", "sync", "engine"}},
        {true, false, true,
         Calls{"allocate", "reopen stdout", "dup 71 -> 1", "reopen stderr", "sync", "engine"}},
        {true, true, false,
         Calls{"allocate", "reopen stdout", "reopen stderr", "dup 71 -> 2", "sync", "engine"}},
        {true, false, false,
         Calls{"allocate", "reopen stdout", "dup 71 -> 1", "reopen stderr", "dup 71 -> 2", "sync", "engine"}},
    };
    for (const auto &c : cases) {
        RecordingConsole console;
        console.allocates = c.allocates;
        console.reopensStdout = c.stdoutOk;
        console.reopensStderr = c.stderrOk;
        // The callback logs "engine", so each expected list also shows that the engine starts
        // last, after the sync, and only when a console was allocated.
        AttachDebugConsole(console, [&console]() { console.calls.push_back("engine"); });
        CHECK_EQ(console.calls, c.expected);
    }
}
