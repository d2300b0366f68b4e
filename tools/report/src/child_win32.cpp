#include "report/child.h"

#include "debug_run.h"

namespace kavra::report {
namespace {

void collect(void* context, const char* text, size_t size) {
    static_cast<std::string*>(context)->append(text, size);
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& args) {
    ChildRun run;
    DebugRunResult result;
    DebugRun(args, nullptr, collect, &run.report, &result);
    run.clean = DebugRunClean(result);
    run.ending = DescribeDebugRun(result);
    return run;
}

}  // namespace kavra::report
