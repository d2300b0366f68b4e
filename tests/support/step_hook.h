// SPDX-License-Identifier: MIT
// Forced into the tracking sources of the step test: every step of a tree edit, where the
// library keeps its stores in order, also calls the test's hook, which looks at the tree as
// a thread ended at that point would leave it.
#ifndef KAVRA_STEP_HOOK_H
#define KAVRA_STEP_HOOK_H

void KavraStepHook();

#define KAVRA_STEP() (__atomic_signal_fence(__ATOMIC_SEQ_CST), KavraStepHook())

#endif
