#pragma once

// For tests only, like every settings/*Testing.h: nothing in the product sets this. The crash test kills
// a program at each point of an Options.ini save, and the lock tests hold one there, to show that the
// file stays whole and that a second program waits for the first.
namespace kovasim::testing {

enum class EditStep { Started, Busy, Locked, Read, TemporaryOpened, Written, Replaced, Unlocked };
using EditStepHook = void (*)(EditStep step);
void setEditStepHook(EditStepHook hook);

} // namespace kovasim::testing
