/*
 * Leaves the decoding to Gumbo: the raw text is wrapped in a title element and parsed as a whole
 * document, for which Gumbo supplies the html and head elements, and the tree is then walked down
 * to the title's text. "a &amp; b" comes back as "a & b".
 */
#include "platform/html/html.h"

#include <gumbo.h>

namespace kivo::html {

std::string DecodeTitleText(std::string_view raw) {
  std::string doc = "<title>" + std::string(raw) + "</title>";
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, doc.data(), doc.size());
  if (out == nullptr) return "";
  std::string text;
  // The document's only title is in its head: html > head > title > text.
  const GumboNode* root = out->root;
  if (root != nullptr && root->type == GUMBO_NODE_ELEMENT) {
    const GumboVector& parts = root->v.element.children;
    for (unsigned i = 0; i < parts.length; ++i) {
      auto* head = static_cast<const GumboNode*>(parts.data[i]);
      if (head->type != GUMBO_NODE_ELEMENT || head->v.element.tag != GUMBO_TAG_HEAD) continue;
      const GumboVector& in_head = head->v.element.children;
      for (unsigned j = 0; j < in_head.length && text.empty(); ++j) {
        auto* title = static_cast<const GumboNode*>(in_head.data[j]);
        if (title->type != GUMBO_NODE_ELEMENT || title->v.element.tag != GUMBO_TAG_TITLE) continue;
        // An empty title has no children, so data[0] may be read only past this check.
        if (title->v.element.children.length == 0) continue;
        auto* node = static_cast<const GumboNode*>(title->v.element.children.data[0]);
        // A title of blanks alone is a whitespace node, with its characters in the same field.
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) text = node->v.text.text;
      }
    }
  }
  // text holds its own copy by now; the nodes are freed here.
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return text;
}

}  // namespace kivo::html
