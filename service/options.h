// Reading the option table from a mode routine: last occurrence counts, alternatives, value
// checks with the exact messages, conflicts and dependences. Every failed check writes the
// ErrorReport and ends the process with exit code 1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct ServiceRun;
class OFCommandLine;

// Registers the three parameters and the whole option table in its order.
void RegisterOptionTable(OFCommandLine& cmd);

class OptionReader {
public:
    explicit OptionReader(ServiceRun& run);

    // True when the option (by long name) is given; positions on its last occurrence so that
    // the value reads below return the values written after it.
    bool Given(const char* longName);

    // Of a block of alternatives, the long name of the member given last on the command line,
    // positioned on it; empty when none is given.
    std::string LastOf(std::initializer_list<const char*> longNames);

    // Next value of the option found last by Given or LastOf.
    std::string Text();
    uint32_t Unsigned(uint32_t low, uint32_t high = UINT32_MAX);
    int32_t Signed(int32_t low, int32_t high = INT32_MAX);

    // Every value of every occurrence, in command-line order (--key).
    std::vector<std::string> AllValues(const char* longName);

    [[noreturn]] void Conflict(const char* first, const char* second);
    [[noreturn]] void Dependence(const char* first, const char* second);

private:
    ServiceRun& run_;
    std::string current_;
};
