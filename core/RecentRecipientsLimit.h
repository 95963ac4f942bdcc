#pragma once

namespace kovasim {

// The recent recipients list holds at most this many entries, and the settings file one key for each
// (Number1 to Number5): the list and the file must agree on it.
constexpr int maxRecentRecipients = 5;

} // namespace kovasim
