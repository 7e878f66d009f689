// The keys of the lists that a NAT object raises, and the names of its commands.
#pragma once

namespace kelvo::core::nat {

inline constexpr char kCommandKey[] = "nat_cmd";
inline constexpr char kAddressListKey[] = "nat_out_3parts_addr_list";
inline constexpr char kRawSocketKey[] = "nat_out_raw_socket";

inline constexpr char kExchangeCommand[] = "exchange_addr";
inline constexpr char kChooseCommand[] = "choose_addr";

}  // namespace kelvo::core::nat
