// Big-endian loads and stores for the wire format: the kit's one header, under the names used here.
#pragma once

#include "support/byte_order.h"

using norda::load_be16;
using norda::load_be32;
using norda::store_be16;
using norda::store_be32;
