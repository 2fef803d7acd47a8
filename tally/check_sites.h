// The offset that the run-time error report gives for each I/O check, so
// that a report tells exactly which step failed. The numbers are stable:
// a new check gets a new number, and none is ever reused.
#pragma once

#include <cstdint>

namespace site {
// Reading the status file at the start.
constexpr std::uint16_t load_lock = 0x0100;
constexpr std::uint16_t load_open = 0x0108;
constexpr std::uint16_t load_read = 0x0110;
constexpr std::uint16_t load_close = 0x0118;
// Replacing the status file at the end.
constexpr std::uint16_t save_lock = 0x0120;
constexpr std::uint16_t save_reopen = 0x0128;
constexpr std::uint16_t save_reread = 0x0130;
constexpr std::uint16_t save_access = 0x0138;
constexpr std::uint16_t save_close_status = 0x0140;
constexpr std::uint16_t save_create = 0x0148;
constexpr std::uint16_t save_give_access = 0x0150;
constexpr std::uint16_t save_write = 0x0158;
constexpr std::uint16_t save_flush = 0x0160;
constexpr std::uint16_t save_close_temp = 0x0168;
constexpr std::uint16_t save_replace = 0x0170;
constexpr std::uint16_t save_flush_directory = 0x0178;
constexpr std::uint16_t save_identity = 0x0180;
constexpr std::uint16_t save_confirm_lock = 0x0188;
constexpr std::uint16_t save_confirm_file = 0x0190;
constexpr std::uint16_t save_temp_identity = 0x0198;
constexpr std::uint16_t save_confirm_temp = 0x01A0;
// The board's mount, looked at before its lock is asked for.
constexpr std::uint16_t board_mount = 0x01A8;
// After the rename, once more.
constexpr std::uint16_t save_close_new_status = 0x01B0;
// The banner.
constexpr std::uint16_t banner_title = 0x0210;
constexpr std::uint16_t banner_rule_open = 0x0218;
constexpr std::uint16_t banner_rule_char = 0x0220;
constexpr std::uint16_t banner_rule_close = 0x0228;
constexpr std::uint16_t banner_contact = 0x0230;
constexpr std::uint16_t banner_blank = 0x0238;
// The not-found and usage screens.
constexpr std::uint16_t info_line = 0x0310;
// The tally screens.
constexpr std::uint16_t tally_line = 0x0410;
constexpr std::uint16_t tally_question = 0x0418;
constexpr std::uint16_t tally_answer = 0x0420;
}  // namespace site
