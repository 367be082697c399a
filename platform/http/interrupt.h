// Ending, from another thread, the reads of a response body that one thread waits in: for a
// reader of its own that works on a body and stops before the body's end, so that it does not
// wait on a silent server for what it will never use.
#pragma once

#include <functional>

namespace kivo::http {

class Reader;

// A function that ends the read of `body` under way on another thread, and every read after
// it, with an error of kind kCancelledError; the connection is then closed, never reused. For
// the bodies the client gives (under their gzip decoding or a prefix too) whose request has no
// cancel token of its own; empty for any other reader, whose reads end by themselves. Call it
// before the reads start on the other thread; the function it gives may be called from any
// thread while the body lives.
std::function<void()> BodyInterrupter(Reader& body);

}  // namespace kivo::http
