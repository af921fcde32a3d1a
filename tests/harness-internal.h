// Shared by the harness's own files, not by the tests.
#pragma once

namespace harness {

// The monotonic clock in milliseconds, and the time left until a deadline
// on it (0 once it has passed), for the bounded waits.
long now_ms();
int left_ms(long deadline);

}  // namespace harness
