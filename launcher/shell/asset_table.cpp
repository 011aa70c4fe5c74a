#include "shell/asset_table.h"

#include <brotli/decode.h>

namespace velmoran::shell {
namespace {

// FNV-1a with the table's seed folded into the basis, then a final mix: FNV's low bits depend
// only on the low bits of the seed and of each byte, so without the mix names that differ in one
// character ("inter-400.ttf", "inter-600.ttf") collide under every seed. The generator uses the
// same function.
std::uint32_t slot_hash(std::uint32_t seed, std::string_view key) {
  std::uint32_t hash = 2166136261u ^ seed;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  hash ^= hash >> 16;
  hash *= 0x85ebca6bu;
  hash ^= hash >> 13;
  hash *= 0xc2b2ae35u;
  hash ^= hash >> 16;
  return hash;
}

}  // namespace

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  if (table.entries.empty() || table.slots.empty()) return nullptr;
  const auto slot = slot_hash(table.seed, key) & (table.slots.size() - 1);
  const int index = table.slots[slot];
  if (index < 0) return nullptr;
  const AssetEntry& entry = table.entries[static_cast<std::size_t>(index)];
  return entry.key == key ? &entry : nullptr;
}

std::string_view stored_bytes(const AssetTable& table, const AssetEntry& entry) {
  return {reinterpret_cast<const char*>(table.blob) + entry.offset, entry.stored_size};
}

std::optional<std::string> decompress_asset(const AssetTable& table, const AssetEntry& entry) {
  std::string plain(entry.plain_size, '\0');
  std::size_t decoded = plain.size();
  const auto stored = stored_bytes(table, entry);
  const auto result = BrotliDecoderDecompress(
      stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()), &decoded,
      reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.plain_size) return std::nullopt;
  return plain;
}

}  // namespace velmoran::shell
