// Big-endian loads and stores of the control block and the ring records: the kit's one header.
#pragma once

#include "support/byte_order.h"

namespace simtally {
using norda::decode_be32_word;
using norda::decode_be64_word;
using norda::encode_be32_word;
using norda::encode_be64_word;
using norda::load_be16;
using norda::load_be32;
using norda::load_be64;
using norda::store_be32;
using norda::store_be64;
}  // namespace simtally
