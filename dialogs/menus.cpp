// Pop-up choice menus and the menu stack.

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "dialogs/dialogs.h"

namespace dialogs {

namespace {

// The menu stack: the top menu, through whose Parent links the others.
struct MenuStackState {
  std::unique_ptr<Menu> Top;
};

MenuStackState MenuStack;

bool IsSeparatorText(std::string_view item) { return item == "-" || item == "=" || item == "."; }

const MenuItem& ItemAt(const Menu& m, int16_t index) { return m.Items[static_cast<std::size_t>(index - 1)]; }
const ItemPlace& PlaceAt(const Menu& m, int16_t index) { return m.ItemPlaces[static_cast<std::size_t>(index - 1)]; }
ItemPlace& PlaceAt(Menu& m, int16_t index) { return m.ItemPlaces[static_cast<std::size_t>(index - 1)]; }
bool IsSeparator(const Menu& m, int16_t index) { return PlaceAt(m, index).Column == 0; }

uint8_t HotChar(const Menu& m, int16_t index) {
  const ItemPlace& place = PlaceAt(m, index);
  const char hot = ItemAt(m, index)[static_cast<std::size_t>(place.HotPosition - 1)];
  return console::UpperCase(static_cast<uint8_t>(hot));
}

// Whether an item before index has c as its hot character.
bool HotCharTaken(const Menu& m, int16_t index, uint8_t c) {
  for (int16_t earlier = 1; earlier < index; ++earlier) {
    if (PlaceAt(m, earlier).HotPosition > 0 && HotChar(m, earlier) == c) return true;
  }
  return false;
}

// The first letter or digit of each item that no earlier item has taken; if
// there is none, the item's last character when it is free. An empty item
// has no hot letter.
void ChooseHotLetters(Menu& m) {
  for (int16_t i = 1; i <= m.ItemCount; ++i) {
    const MenuItem& item = ItemAt(m, i);
    const auto length = static_cast<int16_t>(item.Length());
    int16_t k = 0;
    bool taken = true;
    while (k < length) {
      ++k;
      uint8_t c = console::UpperCase(static_cast<uint8_t>(item[static_cast<std::size_t>(k - 1)]));
      taken = HotCharTaken(m, i, c);
      if (!taken && console::IsLetterOrDigit(c)) break;
    }
    PlaceAt(m, i).HotPosition = taken ? 0 : k;
  }
}

// Shows the hot letter of a selectable item upper-cased in the hot colour.
void DrawHotLetter(const Menu& m, int16_t index) {
  const ItemPlace& place = PlaceAt(m, index);
  if (place.HotPosition <= 0) return;
  const int16_t x = console::Add16(place.Column, place.HotPosition - 1);
  console::PutChar(x, place.Row, console::UpperCase(console::GetChar(x, place.Row)));
  console::PutColors(x, place.Row, m.HotForeground, m.Background);
}

void DrawNormal(const Menu& m, int16_t index) {
  const ItemPlace& place = PlaceAt(m, index);
  console::SetColors(m.TextForeground, m.Background);
  console::WriteAt(place.Column, place.Row, ItemAt(m, index));
  DrawHotLetter(m, index);
}

void DrawHighlighted(const Menu& m, int16_t index) {
  const ItemPlace& place = PlaceAt(m, index);
  console::SetColors(m.HighlightForeground, m.HighlightBackground);
  console::WriteAt(place.Column, place.Row, ItemAt(m, index));
}

// The help key of the highlighted item: under a parent menu the parent's
// path and "\", then the item's text without its blanks.
void SetItemHelp(Menu& m, int16_t index) {
  BoundedText<127> path;
  if (m.UnderParent && m.Parent != nullptr) {
    path = m.Parent->HelpPath;
    path.Append('\\');
  }
  for (char ch : ItemAt(m, index)) {
    if (ch != ' ') path.Append(ch);
  }
  m.HelpPath = path;
  SetHelpKey(path);
}

int16_t FirstSelectable(const Menu& m) {
  for (int16_t i = 1; i <= m.ItemCount; ++i) {
    if (!IsSeparator(m, i)) return i;
  }
  return 0;
}

int16_t LastSelectable(const Menu& m) {
  for (auto i = m.ItemCount; i >= 1; --i) {
    if (!IsSeparator(m, i)) return i;
  }
  return 0;
}

// The index of selectable item number n; past the last, the last one.
int16_t IndexOfNumber(const Menu& m, int16_t n) {
  int16_t seen = 0;
  for (int16_t i = 1; i <= m.ItemCount; ++i) {
    if (!IsSeparator(m, i) && ++seen == n) return i;
  }
  return LastSelectable(m);
}

int16_t NumberOfIndex(const Menu& m, int16_t index) {
  int16_t n = 0;
  for (int16_t i = 1; i <= index; ++i) {
    if (!IsSeparator(m, i)) ++n;
  }
  return n;
}

// The item whose hot character is key (either case), or 0.
int16_t FindHotItem(const Menu& m, console::KeyCode key) {
  if (key < 1 || key > 255 || !console::IsLetterOrDigit(static_cast<uint8_t>(key))) return 0;
  const uint8_t wanted = console::UpperCase(static_cast<uint8_t>(key));
  for (int16_t i = 1; i <= m.ItemCount; ++i) {
    if (!IsSeparator(m, i) && PlaceAt(m, i).HotPosition > 0 && HotChar(m, i) == wanted) return i;
  }
  return 0;
}

}  // namespace

void InitMenus() {
  // Unlinked one by one, each record freed after its parent was taken.
  while (MenuStack.Top != nullptr) {
    std::unique_ptr<Menu> parent = std::move(MenuStack.Top->Parent);
    MenuStack.Top = std::move(parent);
  }
}

const Menu* TopMenu() { return MenuStack.Top.get(); }

void OpenMenu(int16_t column, int16_t row, const BoundedText<255>& list, uint8_t textFg, uint8_t bg, uint8_t frameFg,
              uint8_t hotFg, uint8_t highlightFg, uint8_t highlightBg) {
  auto m = std::make_unique<Menu>();
  m->TextForeground = textFg;
  m->Background = bg;
  m->HotForeground = hotFg;
  m->HighlightForeground = highlightFg;
  m->HighlightBackground = highlightBg;
  m->Vertical = true;
  m->UnderParent = column == 0;
  m->HighlightProcEnabled = false;

  // Split as message texts are split; only 20 items have a place.
  std::string_view rest = list;
  int16_t width = 0;
  while (!rest.empty() && m->ItemCount < kMaxMenuItems) {
    MenuItem& item = m->Items[static_cast<std::size_t>(m->ItemCount)];
    item = TakeListPart(rest);
    width = std::max(width, static_cast<int16_t>(item.Length()));
    ++m->ItemCount;
  }
  ChooseHotLetters(*m);

  // An empty list, or one of empty items only, still opens a box of one cell.
  width = std::max<int16_t>(width, 1);
  const auto height = std::max<int16_t>(m->ItemCount, 1);
  PlaceBox(column, row, width, height);
  console::OpenWindow(column, row, width, height, frameFg, bg);
  console::SetColors(textFg, bg);

  for (int16_t i = 1; i <= m->ItemCount; ++i) {
    MenuItem& item = m->Items[static_cast<std::size_t>(i - 1)];
    ItemPlace& place = PlaceAt(*m, i);
    place.Row = i;
    if (IsSeparatorText(item)) {
      console::DrawRule(i, static_cast<uint8_t>(item[0]));
      place.Column = 0;
      continue;
    }
    place.Column = 1;
    console::WriteAt(1, i, item);
    DrawHotLetter(*m, i);
    item.PadTo(static_cast<std::size_t>(width));
  }

  m->CurrentItem = 1;
  m->Parent = std::move(MenuStack.Top);
  MenuStack.Top = std::move(m);
}

int16_t ChooseFromMenu(int16_t start, BoundedText<255>& text) {
  if (MenuStack.Top == nullptr) return 0;
  Menu& m = *MenuStack.Top;

  int16_t index = 0;
  console::KeyCode key = 0;
  if (FirstSelectable(m) == 0) {
    // Nothing to choose: the menu only waits to be left.
    console::ReadEnterOrEsc();
    m.CurrentItem = 0;
    return 0;
  }

  index = IndexOfNumber(m, std::clamp<int16_t>(start, 1, m.ItemCount));
  for (;;) {
    SetItemHelp(m, index);
    DrawHighlighted(m, index);
    key = console::ReadKeyCode();
    if (key != console::kcEnter) DrawNormal(m, index);

    switch (key) {
      case console::kcEsc: index = 0; break;
      case console::kcUp: do { index = index == 1 ? m.ItemCount : console::Add16(index, -1);
        } while (IsSeparator(m, index));
        break;
      case console::kcDown: do { index = index == m.ItemCount ? int16_t{1} : console::Add16(index, 1);
        } while (IsSeparator(m, index));
        break;
      case console::kcHome: index = FirstSelectable(m); break;
      case console::kcEnd: index = LastSelectable(m); break;
      default:
        if (int16_t hot = FindHotItem(m, key); hot != 0) {
          index = hot;
          // The next pass shows it highlighted and takes the Enter.
          console::PushKey(console::kcEnter);
        }
        break;
    }
    m.CurrentItem = index;
    if (key == console::kcEsc || key == console::kcEnter) break;
  }

  if (index == 0) return 0;
  text = ItemAt(m, index);
  return NumberOfIndex(m, index);
}

void CloseMenu() {
  if (MenuStack.Top == nullptr) return;
  console::CloseWindow();
  std::unique_ptr<Menu> parent = std::move(MenuStack.Top->Parent);
  MenuStack.Top = std::move(parent);
}

}  // namespace dialogs
