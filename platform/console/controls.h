// Texts that a peer chose, made safe to write to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kivo::console {

// What a text from a peer is, for EscapeControls.
enum class TextKind {
  kMessage,  // a message: its tabs and line ends stay, they lay it out
  kName,     // a name or a one-line text: every control character is escaped
  kJson,     // a JSON text: as a message, with JSON's own escapes (\u001b), so it reads as the same JSON
};

// A text that a peer (an engine, a server) chose, as it may be written to a terminal: each control
// character (C0, DEL and C1, raw or in UTF-8) is written as an escape ("\x1b", "\r", "\u009b"),
// so that such a text can be read but can never move the cursor, clear the screen or set the
// window title. A text without them comes back as it is.
std::string EscapeControls(std::string_view text, TextKind kind = TextKind::kMessage);

}  // namespace kivo::console
