/*
 * Names the media type of a body from its leading bytes by trying signatures in a fixed order, the
 * first match winning. HTML and XML are looked for after leading blanks, the other signatures at
 * the very first byte. A body that matches none of them is text unless it holds a control byte
 * from the list at the end.
 */
#include "net/sniff.h"

#include <cctype>
#include <vector>

#include "platform/ascii/ascii.h"

namespace kivo::net {

namespace {

// Signatures holding a NUL byte need their whole length.
using namespace std::literals;

bool IsWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }
bool IsTT(unsigned char c) { return c == ' ' || c == '>'; }

// A text shorter than the prefix is no match: substr stops at its end, and the shorter piece
// compares unequal.
bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A tag that opens an HTML document, matched without case and followed by a blank or ">".
bool HtmlSig(std::string_view data, std::string_view sig) {
  if (data.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    // The signatures' letters are upper case, so only a letter of the data can change to match.
    if (ascii::ToUpper(data[i]) != sig[i]) return false;
  }
  // The byte after the tag keeps a short signature from claiming a longer tag: "<BODY>" fails
  // "<B", since "O" follows, and is matched by "<BODY" later.
  return IsTT(static_cast<unsigned char>(data[sig.size()]));
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  size_t first = 0;
  while (first < data.size() && IsWS(static_cast<unsigned char>(data[first]))) ++first;
  std::string_view t = data.substr(first);
  static const char* kHtml[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (const char* sig : kHtml) {
    if (HtmlSig(t, sig)) return "text/html; charset=utf-8";
  }
  if (HasPrefix(t, "<?xml")) return "text/xml; charset=utf-8";
  if (HasPrefix(data, "%PDF-")) return "application/pdf";
  if (HasPrefix(data, "%!PS-Adobe-")) return "application/postscript";
  // The byte order marks come before the scan for control bytes: UTF-16 text such as FF FE 41 00
  // holds a NUL and would otherwise be called binary.
  if (HasPrefix(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (HasPrefix(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (HasPrefix(data, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (HasPrefix(data, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (HasPrefix(data, std::string_view("\x00\x00\x02\x00", 4))) return "image/x-icon";
  if (HasPrefix(data, "BM")) return "image/bmp";
  if (HasPrefix(data, "GIF87a") || HasPrefix(data, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF length and are skipped. The size is tested first because substr(8,
  // 6) throws on fewer than 8 bytes.
  if (data.size() >= 14 && HasPrefix(data, "RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (HasPrefix(data, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (HasPrefix(data, "\xFF\xD8\xFF")) return "image/jpeg";
  if (HasPrefix(data, "OggS\x00"sv)) return "application/ogg";
  if (HasPrefix(data, "ID3")) return "audio/mpeg";
  if (HasPrefix(data, "\x1F\x8B\x08")) return "application/x-gzip";
  if (HasPrefix(data, "PK\x03\x04")) return "application/zip";
  if (HasPrefix(data, "Rar!\x1A\x07\x00"sv) || HasPrefix(data, "Rar!\x1A\x07\x01\x00"sv))
    return "application/x-rar-compressed";
  if (HasPrefix(data, "\x00\x61\x73\x6D"sv)) return "application/wasm";
  for (unsigned char c : data) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) pass, as do bytes from 0x80 up.
    // An empty body passes too.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace kivo::net
