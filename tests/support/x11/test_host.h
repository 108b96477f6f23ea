#pragma once

namespace ambrel {

// Readies the end-to-end tests' host before its window is built: the app reaches the local service
// on the port named by AMBREL_TEST_SERVICE_PORT (the test's service got it free from the system),
// and, when AMBREL_TEST_PROBE names a file, describes what the window shows in that file ten times
// a second (see test_host.cpp). False, with a message, when the port is missing.
bool prepareTestHost();

} // namespace ambrel
