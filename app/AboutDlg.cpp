/*
 * Lays out a fixed dialog template, fills its version label while the dialog is being constructed,
 * and closes the box with IDOK once OK is pressed.
 */
#include "app/AboutDlg.h"

#include "platform/CodePage.h"

#ifndef APNORA_VERSION
#error "APNORA_VERSION comes from the build's project version"
#endif

namespace {

ui::DialogTemplate AboutTemplate() {
  using ui::ControlKind;
  return {CAboutDlg::kTemplateId,
          u"About Apnora",
          170,
          62,
          false,
          {
              {CAboutDlg::kVersionText, ControlKind::Label, 42, 10, 114, 18, AboutVersionText()},
              {CAboutDlg::kNoticeText, ControlKind::Label, 42, 30, 114, 8,
               u"Copyright (C) Korvex"},
              {ui::IDOK, ControlKind::DefPushButton, 113, 41, 50, 14, u"OK"},
          }};
}

}  // namespace

std::u16string AboutVersionText() {
  // The build's version is narrow text, so it is widened before being joined to the UTF-16
  // literal.
  return u"Apnora, \nVersion " + AnsiToWide(APNORA_VERSION);
}

CAboutDlg::CAboutDlg() : CDialog(AboutTemplate()) {
  OnCommand(ui::IDOK, [this] { Window().EndDialog(ui::IDOK); });
}
