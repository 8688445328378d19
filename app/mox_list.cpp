/*
 * Supplies the file list widget and its row type. CMoxList passes its header's update and click
 * messages on to its own target as SEL_HEADER_UPDATE and SEL_HEADER_COMMAND, using the list's
 * message id, so the main window sees column clicks. FXIconItemEx draws a detail row column by
 * column. It splits the label at tabs and fits each field into its header item's width.
 */
#include "app/mox_list.h"

FXDEFMAP(CMoxList) CMoxListMap[] = {
    FXMAPFUNC(FX::SEL_UPDATE, FX::FXIconList::ID_HEADER_CHANGE, CMoxList::OnUpdHeader),
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE, CMoxList::OnCmdHeader),
};
FXIMPLEMENT(CMoxList, FX::FXIconList, CMoxListMap, ARRAYNUMBER(CMoxListMap))

CMoxList::CMoxList(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector sel, FX::FXuint opts, FX::FXint x,
                   FX::FXint y, FX::FXint w, FX::FXint h)
    : FX::FXIconList(parent, target, sel, opts, x, y, w, h) {}

CMoxList::~CMoxList() {}

long CMoxList::OnUpdHeader(FX::FXObject*, FX::FXSelector, void* ptr) {
  // Returns 1 so the header's message counts as handled, whether or not the target takes it.
  if (target) target->tryHandle(this, FXSEL(SEL_HEADER_UPDATE, message), ptr);
  return 1;
}

long CMoxList::OnCmdHeader(FX::FXObject*, FX::FXSelector, void* ptr) {
  if (target) target->tryHandle(this, FXSEL(SEL_HEADER_COMMAND, message), ptr);
  return 1;
}

namespace {
// Spacing of the toolkit's detail rows.
const FX::FXint SIDE_SPACING = 4;
const FX::FXint DETAIL_TEXT_SPACING = 2;
}  // namespace

void FXIconItemEx::drawDetails(const FX::FXIconList* list, FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint,
                               FX::FXint h) const {
  FX::FXHeader* header = list->getHeader();
  FX::FXFont* font = list->getFont();
  if (header->getNumItems() == 0) return;
  if (isSelected()) {
    dc.setForeground(list->getSelBackColor());
    dc.fillRectangle(x, y, header->getTotalSize(), h);
  }
  if (hasFocus()) dc.drawFocusRectangle(x + 1, y + 1, header->getTotalSize() - 2, h - 2);
  // xx is the current column's left edge; the first column also holds the mini icon.
  FX::FXint xx = x + SIDE_SPACING / 2;
  FX::FXint iw = 0;
  if (miniIcon) {
    iw = miniIcon->getWidth();
    FX::FXint ih = miniIcon->getHeight();
    dc.setClipRectangle(x, y, header->getItemSize(0), h);
    dc.drawIcon(miniIcon, xx, y + (h - ih) / 2);
    dc.clearClipRectangle();
    xx += iw + DETAIL_TEXT_SPACING;
  }
  if (label.empty()) return;
  FX::FXint th = font->getFontHeight();
  FX::FXint dw = font->getTextWidth("...", 3);
  // The text box is the font height plus 4 pixels, centred in the row; the baseline is its top
  // plus 2 plus the ascent.
  FX::FXint yt = y + (h - th - 4) / 2;
  FX::FXint baseline = yt + font->getFontAscent() + 2;
  if (!isEnabled())
    dc.setForeground(FX::makeShadowColor(list->getBackColor()));
  else if (isSelected())
    dc.setForeground(list->getSelTextColor());
  else
    dc.setForeground(list->getTextColor());
  // The first column loses the icon and margins from its width; used is then reset to 0, so later
  // columns get their full width.
  FX::FXint used = iw + DETAIL_TEXT_SPACING + SIDE_SPACING / 2;
  FX::FXint end = 0;
  // Fields are tab-separated and beg steps past each tab. The loop ends at the label's end or
  // after the last header item, so fields beyond the columns are not drawn.
  for (FX::FXint hi = 0, beg = 0; beg < label.length() && hi < header->getNumItems(); ++hi, beg = end + 1) {
    FX::FXint space = header->getItemSize(hi) - used;
    for (end = beg; end < label.length() && label[end] != '\t'; ++end) {
    }
    if (end > beg) {
      FX::FXint drw = end - beg;
      FX::FXint tw = font->getTextWidth(&label[beg], drw);
      if (tw > space - 4) {
        // Too wide: from the left, cut, with "..." behind it.
        while ((tw = font->getTextWidth(&label[beg], drw)) + dw > space - 4 && drw > 1) drw--;
        dc.setClipRectangle(xx, y, space, h);
        dc.drawText(xx + 2, baseline, &label[beg], drw);
        dc.drawText(xx + tw + 2, baseline, "...", 3);
        dc.clearClipRectangle();
      } else if (header->getItemJustify(hi) == FX::FXHeaderItem::RIGHT) {
        // Flush right with a 2-pixel margin; only fields that fit reach this branch.
        dc.drawText(xx + space - tw - 2, baseline, &label[beg], drw);
      } else {
        dc.drawText(xx + 2, baseline, &label[beg], drw);
      }
    }
    xx += space;
    used = 0;
  }
}
