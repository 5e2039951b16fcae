#pragma once
// A dialog described the way its resource script would: caption, size and controls with
// positions in dialog units, placeholder texts in UTF-16.
#include <string>
#include <vector>

namespace ui {

enum class ControlKind {
  Label,
  Edit,           // one line, scrolls horizontally
  PasswordEdit,   // characters hidden
  DropDownCombo,  // drop-down list with an editable field
  ListBox,        // unsorted, vertical scroll
  PushButton,
  DefPushButton,
  GroupBox,
};

inline constexpr int kNoControlId = -1;

// How a control follows a resizable dialog's growth (bits). Auto: by its kind: the list
// takes the extra space both ways, edits, combos and frames the extra width, buttons keep
// their share of the row, labels stay as they are.
enum Anchor : unsigned {
  kAnchorAuto = 0,
  kGrowWidth = 1,
  kGrowHeight = 2,
  kFixed = 4,
  kShareRow = 8,  // moves by its share of the extra width
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  int x, y, cx, cy;  // dialog units
  std::u16string text;
  unsigned anchor = kAnchorAuto;
};

struct DialogTemplate {
  int id;
  std::u16string caption;
  int cx, cy;  // dialog units
  bool resizable;  // sizing frame and minimise box
  std::vector<ControlTemplate> controls;

  const ControlTemplate* Find(int control_id) const {
    for (const auto& c : controls)
      if (c.id == control_id) return &c;
    return nullptr;
  }
};

}  // namespace ui
