// SPDX-License-Identifier: MIT
// Runs one workload for callgrind to count: only kv_counted_loop and what it calls is
// collected (--collect-atstart=no --toggle-collect=kv_counted_loop), so setup and warm-up
// stay out of the figure.
//
//   kavra_count W1|W2 VARIANT N OPS
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "workloads.h"

namespace bench {

namespace {

// Writes straight to the descriptor, past stdio's buffer. A sink returns nothing, so a failed
// write is simply dropped.
void StderrSink(const char* psz)
{
    if (write(STDERR_FILENO, psz, strlen(psz)) < 0)
        return;
}

} // namespace

// Made on the first call and never deleted. The tracker's destructor reports every live record, so
// that report does not run at exit.
MapTracker& Map()
{
    static MapTracker* s_pMap = new MapTracker(StderrSink);
    return *s_pMap;
}

} // namespace bench

using namespace bench;

// extern "C" keeps the symbol's plain name, which callgrind's toggle option matches, and noinline
// keeps a real call to toggle on. The figure includes the loop itself and one indirect call per
// operation.
extern "C" __attribute__((noinline)) void kv_counted_loop(void (*pfnOp)(void*, size_t), void* pCtx, size_t nOps)
{
    for (size_t k = 0; k < nOps; ++k)
        pfnOp(pCtx, k);
}

namespace {

// L is fixed at compile time, so choosing the variant costs nothing inside the counted loop.
template <class L> int Run(const std::string& workload, size_t n, size_t nOps)
{
    if (workload == "W1") {
        LiveSet<L> live;
        live.Fill(n, 64);
        for (int i = 0; i < 1000; ++i)
            Pair<L>();
        // A lambda without captures converts to a plain function pointer. Pair needs no state, so
        // the context is null.
        kv_counted_loop([](void*, size_t) { Pair<L>(); }, nullptr, nOps);
        return 0;
    }
    if (workload == "W2") {
        struct Ctx {
            LiveSet<L> live;
            ChurnPlan plan;
        } ctx{{}, ChurnPlan(n, 99)};
        // The seed depends on n alone, so every variant starts from the same random sequence.
        Rng rng(n);
        ctx.live.FillRandom(n, rng);
        for (size_t k = 0; k < 1000; ++k)
            ChurnStep(ctx.live, ctx.plan, k);
        kv_counted_loop(
            [](void* p, size_t k) {
                Ctx* pCtx = static_cast<Ctx*>(p);
                // Goes on where the 1000 warm-up steps ended: k = 0 runs step 1000. The offset
                // must equal the warm-up count, or steps are repeated or skipped.
                ChurnStep(pCtx->live, pCtx->plan, k + 1000);
            },
            &ctx, nOps);
        return 0;
    }
    fprintf(stderr, "kavra_count: unknown workload %s\n", workload.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: kavra_count W1|W2 VARIANT N OPS\n");
        return 2;
    }
    std::string workload = argv[1], variant = argv[2];
    size_t n = strtoul(argv[3], nullptr, 10), nOps = strtoul(argv[4], nullptr, 10);
    if (variant == "raw")
        return Run<Raw>(workload, n, nOps);
    if (variant == "untracked-status")
        return Run<UntrackedStatus>(workload, n, nOps);
    if (variant == "untracked-pointer")
        return Run<UntrackedPointer>(workload, n, nOps);
    if (variant == "map")
        return Run<MapTracked>(workload, n, nOps);
    if (variant == "kavra-status")
        return Run<KavraStatus>(workload, n, nOps);
    if (variant == "kavra-pointer")
        return Run<KavraPointer>(workload, n, nOps);
    fprintf(stderr, "kavra_count: unknown variant %s\n", variant.c_str());
    return 2;
}
