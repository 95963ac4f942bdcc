#pragma once

// For tests only, like every settings/*Testing.h: the program itself never asks this.

namespace kovasim::testing {

// Questions to a credential store that this process has started and the store has not answered yet,
// those given up after their time limit included: a test waits for 0 to see late answers arrive, and be
// dropped, before it checks what was reported. A question whose PasswordJob was deleted first is never
// answered here, and stays counted: wait for 0 only while the jobs asked still exist.
int passwordJobsInFlight();

} // namespace kovasim::testing
