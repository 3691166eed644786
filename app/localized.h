#pragma once
// Captions of the main bundle's string tables, and the one kind of format they carry.

#include <cstdint>
#include <string>

// The caption for `key` in the user's language ("" when no table has it).
std::string localized(const std::string& key);

// `format` with its first integer conversion (%d, %i, %ld, %lld, %li, %lli, %u, %lu, %llu)
// replaced by `number` and every "%%" by "%". A caption is data, so it is never handed to
// printf: a translation with a stray conversion cannot read arguments that are not there.
std::string formatInteger(const std::string& format, int64_t number);
