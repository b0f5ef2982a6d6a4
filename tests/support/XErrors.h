#pragma once
// X errors in a test's own queries are answers, not ends: a window listed a moment ago may be
// gone by the time it is read, and Xlib's default handler ends the whole process for that.

namespace testsupport {

// For every Xlib connection of the process (the handler is the process's one): a failed request
// makes its call return failure, as each caller already checks. Called in main.
void keepXErrorsNonFatal();

// How many X errors the process has met since it started.
int xErrorsMet();

} // namespace testsupport
