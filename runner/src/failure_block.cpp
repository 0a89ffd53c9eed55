/*
 * Shortens long failure text around its middle and lays out a failed case's block from its text,
 * site and diagnosis.
 */
#include "failure_block.h"

namespace runner {
namespace {

bool continues_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string bounded_text(std::string_view text, std::size_t limit) {
  if (limit == 0 || text.size() <= limit) return std::string(text);
  std::size_t head = limit / 2;
  while (head > 0 && continues_character(text[head])) --head;
  std::size_t tail = text.size() - (limit - limit / 2);
  while (tail < text.size() && continues_character(text[tail])) ++tail;
  std::string shown(text.substr(0, head));
  shown.append("\n[... ").append(std::to_string(tail - head)).append(" bytes left out ...]\n");
  shown.append(text.substr(tail));
  return shown;
}

std::string failure_block(std::string_view text, std::string_view site, std::string_view diagnosis,
                          std::size_t limit) {
  std::string block = bounded_text(text, limit);
  block += '\n';
  if (site.empty() && diagnosis.empty()) return block;
  block += '\n';
  if (!site.empty()) block.append("at ").append(site).append("\n");
  // A blank line separates the site and the diagnosis only when both are present.
  if (!site.empty() && !diagnosis.empty()) block += '\n';
  if (!diagnosis.empty()) {
    block += bounded_text(diagnosis, limit);
    if (block.back() != '\n') block += '\n';
  }
  return block;
}

}  // namespace runner
