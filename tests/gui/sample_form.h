// A small installer-like form shared by the dialog-layer tests of both
// systems: a black form with white captions, a button, a group box with two
// radio buttons and a check box, a value label, a hidden panel holding a
// progress bar, and a timer; and the window text it must read as when it
// has just been shown, whichever back end shows it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/form.h"
#include "platform/gui/window_texts.h"

namespace testsupport {

constexpr char kSampleTitle[] = "Sample";
constexpr int kSampleWidth = 300;
constexpr int kSampleHeight = 200;

struct SampleForm {
  using Control = plat::gui::Control;
  using K = plat::gui::ControlKind;

  plat::gui::Form form{"Form1", kSampleTitle, kSampleWidth, kSampleHeight};
  Control& button = form.Add(K::Button, "Button1", "Go", {8, 8, 75, 25});
  Control& group = form.Add(K::GroupBox, "GroupBox1", "Mode", {8, 40, 150, 90});
  Control& radio1 = form.Add(K::RadioButton, "RadioButton1", "One", {8, 16, 100, 17}, &group);
  Control& radio2 = form.Add(K::RadioButton, "RadioButton2", "Two", {8, 36, 100, 17}, &group);
  Control& check = form.Add(K::CheckBox, "CheckBox1", "Also", {8, 56, 100, 17}, &group);
  Control& panel = form.Add(K::Panel, "Panel1", "Panel1", {8, 140, 200, 17});
  Control& bar = form.Add(K::ProgressBar, "ProgressBar1", "", {0, 0, 200, 17}, &panel);
  Control& timer = form.Add(K::Timer, "Timer1", "", {});
  Control& label = form.Add(K::Label, "lblStatus", "Waiting", {170, 16, 120, 13});
  Control& off = form.Add(K::Button, "Button2", "Off", {96, 8, 60, 25});
  int clicks = 0;
  std::vector<std::string> keys;

  SampleForm() {
    form.SetColor(plat::gui::kBlack);
    for (Control* c : {&group, &radio1, &radio2, &check}) c->SetFontColor(plat::gui::kWhite);
    label.SetFontColor(plat::gui::kLime);
    button.OnClick = [this] { ++clicks; };
    radio1.SetChecked(true);
    panel.SetVisible(false);
    panel.SetColor(plat::gui::kButtonFace);
    bar.SetRange(0, 1000);
    timer.SetEnabled(false);
    timer.SetInterval(15000);
    off.SetEnabled(false);
    button.SetTabOrder(0);
    group.SetTabOrder(1);
    off.SetTabOrder(2);
    button.OnKeyDown = [this](uint16_t key, uint32_t) { keys.push_back("Button1:" + std::to_string(key)); };
    form.OnKeyDown = [this](uint16_t key, uint32_t) { keys.push_back("form:" + std::to_string(key)); };
  }
};

// What the form reads as right after it is shown, in form order.
inline std::vector<plat::gui::ControlText> SampleFormTexts() {
  // name, kind, caption, parent, bounds, visible, enabled, checked, has a position, position
  return {
      {"Button1", "button", "Go", "", {8, 8, 75, 25}, true, true, false, false, 0},
      {"GroupBox1", "groupbox", "Mode", "", {8, 40, 150, 90}, true, true, false, false, 0},
      {"RadioButton1", "radiobutton", "One", "GroupBox1", {8, 16, 100, 17}, true, true, true, false, 0},
      {"RadioButton2", "radiobutton", "Two", "GroupBox1", {8, 36, 100, 17}, true, true, false, false, 0},
      {"CheckBox1", "checkbox", "Also", "GroupBox1", {8, 56, 100, 17}, true, true, false, false, 0},
      {"Panel1", "panel", "Panel1", "", {8, 140, 200, 17}, false, true, false, false, 0},
      {"ProgressBar1", "progressbar", "", "Panel1", {0, 0, 200, 17}, true, true, false, true, 0},
      {"Timer1", "timer", "", "", {0, 0, 0, 0}, true, false, false, false, 0},
      {"lblStatus", "label", "Waiting", "", {170, 16, 120, 13}, true, true, false, false, 0},
      {"Button2", "button", "Off", "", {96, 8, 60, 25}, true, false, false, false, 0},
  };
}

}  // namespace testsupport
