// The page's files compiled into the program: each a key ("/index.html"), its bytes as one
// Brotli stream and its content type, found through a slot table made at build time so that a
// lookup allocates nothing; an entry is decompressed only when it is served. Beside the entries,
// the SHA-256 source expressions of the page's scripts for the content security policy.
//
// Constant data and pure functions: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmoran::shell {

struct AssetEntry {
  std::string_view key;           // path below the page folder with a leading "/"
  std::uint64_t offset;           // of its Brotli stream in the table's blob
  std::uint64_t stored_size;      // bytes of the Brotli stream
  std::uint64_t plain_size;       // bytes once decompressed
  std::string_view content_type;  // as served, with the charset for text
};

struct InlineScriptHashes {
  std::string_view page;                     // key of an HTML file
  std::span<const std::string_view> hashes;  // one per non-empty inline script element
};

struct AssetTable {
  const unsigned char* blob;
  std::span<const AssetEntry> entries;
  std::span<const int> slots;  // power-of-two many; an entry's index or -1
  std::uint32_t seed;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" per .js file
  std::span<const InlineScriptHashes> inline_script_hashes;
};

// The table the program was built with (generated from the page folder).
const AssetTable& embedded_asset_table();

// The entry of `key`, or null when the table has none.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The stored bytes of an entry.
std::string_view stored_bytes(const AssetTable& table, const AssetEntry& entry);

// The entry's plain bytes; none when the stream is damaged or does not give exactly the
// recorded size (a broken build, never a player's doing).
std::optional<std::string> decompress_asset(const AssetTable& table, const AssetEntry& entry);

}  // namespace velmoran::shell
