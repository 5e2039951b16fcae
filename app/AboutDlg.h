#pragma once
// The about box: the program's name and version from the build, the maker's notice and
// an OK button.
#include "ui/Dialog.h"

class CAboutDlg : public ui::CDialog {
 public:
  CAboutDlg();
  static constexpr int kTemplateId = 100;
  static constexpr int kVersionText = 1020;
  static constexpr int kNoticeText = 1021;
};

// The version text the about box shows: "Apnora, " then a line break and "Version x.y.z.w".
std::u16string AboutVersionText();
