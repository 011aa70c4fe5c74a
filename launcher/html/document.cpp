#include "html/document.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <gumbo.h>

#include "common/ascii.h"

namespace velmoran::html {
namespace {

const GumboNode* as_node(const void* node) { return static_cast<const GumboNode*>(node); }

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// Children that walks and texts enter: a template's children are its contents, which a browser
// keeps outside the tree.
const GumboVector* visible_children(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
      return &node->v.element.children;
    default:
      return nullptr;
  }
}

const GumboNode* child_at(const GumboVector& children, unsigned int index) {
  return static_cast<const GumboNode*>(children.data[index]);
}

// The name written in the start tag ("<my-widget class=x>" gives "my-widget"), lower-cased the
// way the tokenizer does for names gumbo has no constant for.
std::string name_from_start_tag(const GumboElement& element) {
  GumboStringPiece piece = element.original_tag;
  if (piece.length == 0) return {};
  gumbo_tag_from_original_text(&piece);
  std::string name;
  for (std::size_t i = 0; i < piece.length; ++i) {
    const char c = piece.data[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>') break;
    name.push_back(ascii_lower(static_cast<unsigned char>(c)));
  }
  return name;
}

void* allocate(void*, std::size_t size) { return std::malloc(size); }
void deallocate(void*, void* pointer) { std::free(pointer); }

// gumbo frees its tree recursively, one stack frame per level, which a deeply nested page
// turns into a stack overflow. Before it frees anything, every node is hung directly under the
// document node and every element is left without children, so its recursion is two levels
// deep. The tree's memory comes from malloc (the options below), so the new child list is
// made with malloc too and the old one freed with free.
void flatten_for_destruction(GumboNode* document) {
  std::vector<GumboNode*> all;
  std::vector<GumboNode*> pending{document};
  while (!pending.empty()) {
    GumboNode* node = pending.back();
    pending.pop_back();
    // Text, comment and white-space nodes have no children but must be freed all the same.
    if (node != document) all.push_back(node);
    GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
      children = &node->v.element.children;
    if (children == nullptr) continue;
    for (unsigned int i = 0; i < children->length; ++i)
      pending.push_back(static_cast<GumboNode*>(children->data[i]));
    if (node != document) children->length = 0;
  }
  auto** flat = static_cast<void**>(std::malloc(std::max<std::size_t>(all.size(), 1) * sizeof(void*)));
  if (flat == nullptr) throw std::bad_alloc();
  std::copy(all.begin(), all.end(), flat);
  GumboVector& top = document->v.document.children;
  std::free(top.data);
  top.data = flat;
  top.length = static_cast<unsigned int>(all.size());
  top.capacity = top.length;
}

GumboOptions parse_options() {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = allocate;
  options.deallocator = deallocate;
  // Parse errors are of no use here, and recording them costs memory on a broken page.
  options.max_errors = 0;
  return options;
}

}  // namespace

struct Document::Parsed {
  std::string source;  // the tree points into it
  GumboOptions options = parse_options();
  GumboOutput* output = nullptr;

  ~Parsed() {
    if (output == nullptr) return;
    flatten_for_destruction(output->document);
    gumbo_destroy_output(&options, output);
  }
};

Document Document::parse(std::string_view html) {
  auto parsed = std::make_unique<Parsed>();
  parsed->source.assign(html);
  parsed->output =
      gumbo_parse_with_options(&parsed->options, parsed->source.data(), parsed->source.size());
  return Document(std::move(parsed));
}

Document::Document(std::unique_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

bool Document::quirks_mode() const {
  return parsed_->output->document->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS;
}

void Document::walk_elements(
    const std::function<Walk(const Element&, std::size_t depth)>& visit) const {
  // Each entry is an open node and the index of its next child to look at.
  struct Open {
    const GumboNode* node;
    unsigned int next_child;
  };
  std::vector<Open> open{{parsed_->output->document, 0}};
  while (!open.empty()) {
    Open& top = open.back();
    const GumboVector* children = visible_children(top.node);
    if (children == nullptr || top.next_child >= children->length) {
      open.pop_back();
      continue;
    }
    const GumboNode* child = child_at(*children, top.next_child++);
    if (!is_element(child)) continue;
    // The document node is at the bottom of the stack, so the root element has depth 0.
    const Walk next = visit(Element(child), open.size() - 1);
    if (next == Walk::stop) return;
    if (next == Walk::into) open.push_back({child, 0});
  }
}

std::string Element::name() const {
  const GumboElement& element = as_node(node_)->v.element;
  std::string name = element.tag != GUMBO_TAG_UNKNOWN ? gumbo_normalized_tagname(element.tag)
                                                      : name_from_start_tag(element);
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    const GumboStringPiece piece{name.data(), name.size()};
    if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
  }
  return name;
}

bool Element::is_html() const {
  return as_node(node_)->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

std::optional<std::string_view> Element::attribute(std::string_view name) const {
  const GumboVector& attributes = as_node(node_)->v.element.attributes;
  for (unsigned int i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (name == attribute->name) return std::string_view(attribute->value);
  }
  return std::nullopt;
}

std::string Element::text() const {
  std::string text;
  std::vector<const GumboNode*> pending{as_node(node_)};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        text += node->v.text.text;
        break;
      case GUMBO_NODE_ELEMENT: {
        // Pushed last child first, so the first child comes off the stack first.
        const GumboVector& children = node->v.element.children;
        for (unsigned int i = children.length; i > 0; --i) pending.push_back(child_at(children, i - 1));
        break;
      }
      default:  // comments; a template holds no visible children
        break;
    }
  }
  return text;
}

}  // namespace velmoran::html
