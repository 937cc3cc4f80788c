// The pixel rules page as plain values: rule names, and the criteria and region rows of one rule,
// read from and written to the rule sections of the settings store.
//
//   std::vector<std::string> names = LoadPixelRuleNames();
//   PixelRuleRows rows = LoadPixelRuleRows(names[0]);   // [<name>] and its numbered sections
//   SavePixelRuleRows(names[0], rows);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Name, tag, value, sibling to pixel, match case, match whole word.
using CriteriaRow = std::array<std::string, 6>;
// Left, top, right, bottom, pixel value, colour space, overlay & pixel, overlay groups.
using RegionRow = std::array<std::string, 8>;

struct PixelRuleRows {
    std::vector<CriteriaRow> criteria;
    std::vector<RegionRow> regions;
};

inline constexpr const char* kPixelKinds[] = {"Pixel", "Overlay", "Overlay&Pixel"};
inline constexpr const char* kPhotometricSpace = "Photometric Interpretation";

std::vector<std::string> LoadPixelRuleNames();
// PixelEraseRuleCount and PixelEraseRule_<i>.
void SavePixelRuleNames(const std::vector<std::string>& names);
PixelRuleRows LoadPixelRuleRows(const std::string& name);
// Both counts and one section per row; sections of higher indexes stay.
void SavePixelRuleRows(const std::string& name, const PixelRuleRows& rows);
// A renamed or deleted rule keeps its sections with both counts 0.
void ZeroPixelRuleCounts(const std::string& name);

// Whether a rule name can stand in a section name: no "[", "]" or line break.
bool IsValidPixelRuleName(const std::string& name);
// The dictionary name of a criteria tag (read as hexadecimal, "x" as "0"); empty when unknown.
std::string CriteriaTagName(const std::string& tag);

// 1 for digits, or three runs of digits separated by the first two backslashes; else 0.
int32_t ValidateColorValue(const std::string& text);
inline constexpr const char* kInvalidColorValue = "Invalid value - R\\G\\B for color image, e.g. 213\\15\\133 ";
// The colour a manual value stands for: R\G\B or a grey, each cut to its low 8 bits.
std::array<uint32_t, 3> ColorOfManualValue(const std::string& text);
// "%u\%u\%u".
std::string ManualValueOfColor(uint32_t red, uint32_t green, uint32_t blue);

// A region's four bounds: empty when valid, else "Invalid area.".
std::string CheckRegionBounds(int32_t left, int32_t top, int32_t right, int32_t bottom);
// The region column of the colour space: RGB unless the photometric radio is the one checked.
std::string ColorSpaceText(bool photometric);
// The kind item a region row's kind text selects (-1: leave the choice as it is).
int32_t KindIndexOf(const std::string& text);
// The fill item ("Min", "Mid", "Max": 0..2) a region row's value selects; 3 "Manual".
int32_t FillIndexOf(const std::string& text);
// Overlay group items "6000" ... "601E".
std::vector<std::string> OverlayGroupNames();
// The groups of a text that a region row holds: each item whose text occurs in it.
std::vector<bool> GroupChecksOf(const std::string& text);
// The check-list text of the checked items: joined with ", ".
std::string JoinCheckedGroups(const std::vector<bool>& checks);
