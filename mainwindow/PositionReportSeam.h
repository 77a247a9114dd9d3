#pragma once
// What the address book uses of the position reports, which live in a later library: the footer
// file the position window writes in the per-user data folder, and its two per-user switches
// (both default off): footers at all, and footers for every address rather than only for
// address-book entries marked for one.

inline constexpr char PositionFooterFileName[] = "PosFooter.txt";
inline constexpr char PositionReportSection[] = "Position Report";
inline constexpr char PosFooterEnabledKey[] = "Pos-Footer Enabled";
inline constexpr char PosFooterAllKey[] = "Pos-Footer All";
