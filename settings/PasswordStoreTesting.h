#pragma once

// For tests only, and the one place where they look inside the credential store's plumbing: the program
// itself never asks this.

namespace kovasim::testing {

// Questions to a credential store that this process has started and the store has not answered yet,
// those given up after their time limit included (and those of a store deleted before its answer): a test
// waits for 0 to see late answers arrive, and be dropped, before it checks what was reported.
int passwordJobsInFlight();

} // namespace kovasim::testing
