/*
 * Builds the sound table, draws its header and turns table events into work for the session and
 * the listener. Row events look up the model's cached record and, as the preferences say, select
 * the object on the instrument or ask the listener to open a set list. Header events just restart
 * a timer, whose callback writes the layout to the settings. The constructor and destructor keep a
 * strict order, because table, model, header and look hold pointers to one another.
 */
#include "librarian/ListComponent.h"

#include "common/src/LibrarianLookAndFeel.h"
#include "common/src/NamedResources.h"
#include "common/src/Preferences.h"
#include "librarian/LibrarianSession.h"

namespace Oskavel {
namespace Vornalith {

namespace {

constexpr int kPlainColumn = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable |
                             juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu;
constexpr int kSortableColumn = kPlainColumn | juce::TableHeaderComponent::sortable;
// Clearing the visible bit leaves the column in the header but hidden at first; a restored layout
// can still show it.
constexpr int kHiddenColumn = kPlainColumn & ~juce::TableHeaderComponent::visible;

}  // namespace

ListComponent::LookAndFeel::LookAndFeel() {
  setColour(juce::ScrollBar::backgroundColourId, juce::Colour(0xff1d1d1d));
  setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff484848));
  setColour(juce::ScrollBar::trackColourId, juce::Colour(0xff1d1d1d));
}

juce::MouseCursor ListComponent::LookAndFeel::getMouseCursorFor(juce::Component& component) {
  // Asked first, so that the wait cursor wins over whatever cursor the component has of its own.
  if (LibrarianLookAndFeel::UnderWaitCursor(component)) return juce::MouseCursor::WaitCursor;
  return juce::LookAndFeel_V4::getMouseCursorFor(component);
}

void ListComponent::LookAndFeel::drawTableHeaderColumn(
    juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& name, int, int width, int height,
    bool is_mouse_over, bool is_mouse_down, int column_flags) {
  const juce::Colour highlight = header.findColour(juce::TableHeaderComponent::highlightColourId);
  // A pressed column is usually also hovered, so the press is tested first and gets the stronger
  // tint.
  if (is_mouse_down) {
    g.fillAll(highlight);
  } else if (is_mouse_over) {
    g.fillAll(highlight.withMultipliedAlpha(0.625f));
  }
  juce::Rectangle<int> area(4, 0, juce::jmax(width - 8, 0), juce::jmax(height, 0));
  // The arrow's strip is cut off whether or not the column is sorted, so the name does not move
  // when the sorting changes. At width 100 and height 20 the area is 92 wide, the arrow gets 10
  // and the name 82.
  const int arrow_side = juce::jmin(area.getWidth(), height / 2);
  const juce::Rectangle<int> arrow_area = area.removeFromRight(arrow_side);
  if ((column_flags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0) {
    juce::Path arrow;
    const bool forwards = (column_flags & juce::TableHeaderComponent::sortedForwards) != 0;
    // Y grows downwards, so the tip at -0.8 lies above the base: forwards points up, backwards
    // down. The scaling below keeps the proportions.
    arrow.addTriangle(0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
    g.setColour(juce::Colour(0x99000000));
    g.fillPath(arrow, arrow.getTransformToScaleToFit(arrow_area.reduced(2).toFloat(), true));
  }
  // Matched by the name given to addColumn, so the two strings must stay equal. The column returns
  // early and shows no text, even when the image is not found.
  if (name == "Write Protected") {
    int size = 0;
    if (const char* data = GetNamedResource("Lock32Dark_png", size)) {
      const juce::Image lock = juce::ImageCache::getFromMemory(data, size);
      // Centred in what the arrow strip left over, plus the 4 pixels of left margin: width 40 and
      // height 28 leave 18, so the lock stands at x 5, y 6.
      g.drawImage(lock, juce::Rectangle<float>(static_cast<float>((area.getWidth() - 16) / 2 + 4),
                                               static_cast<float>((height - 16) / 2), 16.0f, 16.0f));
    }
    return;
  }
  g.setColour(header.findColour(juce::TableHeaderComponent::textColourId));
  // Half the header's height; the lower limit keeps the font height above zero when the header has
  // none.
  g.setFont(juce::Font(juce::jlimit(0.1f, 10000.0f, static_cast<float>(height) * 0.5f), juce::Font::bold));
  g.drawFittedText(name, area, juce::Justification::centredLeft, 1);
}

ListComponent::ListComponent(LibrarianSession& session, Listener& listener,
                             std::function<void(juce::PopupMenu&)> fill_context_menu)
    : session_(session), listener_(listener) {
  setName("List");
  table_ = std::make_unique<juce::TableListBox>();
  table_->setVisible(true);
  addAndMakeVisible(*table_);
  // The model takes the table's raw pointer and this object as its delegate, so the table has to
  // exist first.
  model_ = std::make_unique<LibrarianDatabaseListModel>(table_.get(), this, session, std::move(fill_context_menu));

  juce::TableHeaderComponent& header = table_->getHeader();
  // The three numbers are the width, the minimum and the maximum, where -1 sets no maximum.
  header.addColumn("", Columns::kRowNumber, 64, 40, -1, kPlainColumn);
  header.addColumn("Write Protected", Columns::kWriteProtected, 40, 30, -1, kSortableColumn);
  header.addColumn("Type", Columns::kType, 130, 30, -1, kSortableColumn);
  header.addColumn("Name", Columns::kName, 200, 30, -1, kSortableColumn);
  header.addColumn("Collection", Columns::kCollection, 130, 30, -1, kSortableColumn);
  header.addColumn("Category", Columns::kCategory, 90, 30, -1, kSortableColumn);
  header.addColumn("Author", Columns::kAuthor, 100, 30, -1, kSortableColumn);
  header.addColumn("Note", Columns::kNote, 200, 20, 800, kPlainColumn);
  header.addColumn("rowid", Columns::kRowId, 64, -1, -1, kHiddenColumn);
  // The default order, by name forwards; a saved layout restored below brings its own.
  header.setSortColumnId(Columns::kName, true);
  header.setPopupMenuActive(false);
  header.addListener(this);

  const juce::String layout = session_.settings().getValue(PreferenceKeys::kTableLayout);
  // Restoring matches saved columns to existing ones by id, so it has to follow the addColumn
  // calls. With nothing saved the defaults above stand.
  if (layout.isNotEmpty()) header.restoreFromString(layout);

  table_->setModel(model_.get());
  // The view is sorted at once, before the first rows are read and
  // selected; the header's own notification comes later and sends the same.
  model_->sortOrderChanged(header.getSortColumnId(), header.isSortedForwards());
  table_->setMultipleSelectionEnabled(true);
  table_->setRowHeight(kRowHeight);
  lookAndFeel_ = std::make_unique<LookAndFeel>();
  // The table does not own its look, so the member keeps it alive until the destructor has
  // detached it.
  table_->setLookAndFeel(lookAndFeel_.get());
  table_->setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff1b1b1b));
}

ListComponent::~ListComponent() {
  // The callback reads the table's header, so it must not come once the table is being taken down.
  stopTimer();
  table_->getHeader().removeListener(this);
  table_->setLookAndFeel(nullptr);
  type_filter_.clear();
  // The table goes before its model (it reaches the model no more once
  // gone): taking the model out first makes it lay out its rows once more
  // for nothing.
  table_.reset();
  lookAndFeel_.reset();
  model_.reset();
}

void ListComponent::resized() { table_->setBounds(getLocalBounds()); }

void ListComponent::RowDoubleClicked(int row, int, const juce::MouseEvent&) {
  // A row double-clicked was painted: its record is here.
  const std::shared_ptr<const DatabaseRecord> record = model_->GetCachedRecord(row);
  // An id of 0 stands for no usable record, the same as a missing one.
  const std::int64_t id = record != nullptr ? record->id() : 0;
  if (id == 0) return;
  const int type = static_cast<int>(record->data_type());
  if (type == DataTypes::kPerformance) {
    if (IsPerformanceDoubleClickSelect(session_.settings())) session_.SelectObjectOnSynth(id, DataTypes::kPerformance);
  } else if (type == DataTypes::kSetList) {
    const bool select_and_open = IsSetListDoubleClickSelectAndOpen(session_.settings());
    if (select_and_open) session_.SelectObjectOnSynth(id, DataTypes::kSetList);
    // Selecting and opening includes opening, so either preference leads here; with neither set
    // the double-click does nothing.
    if (select_and_open || IsSetListDoubleClickOpenEditor(session_.settings())) listener_.ListSetListOpenRequested(id);
  }
}

void ListComponent::SelectionChanged(int) {
  // Told before the checks below, so the listener also hears of empty and multiple selections.
  listener_.ListSelectionChanged();
  if (!IsPerformanceSelectOnSelection(session_.settings())) return;
  const juce::SparseSet<int> rows = table_->getSelectedRows();
  // The instrument follows a single selected row; with none or several it is left as it is.
  if (rows.size() != 1) return;
  const std::shared_ptr<const DatabaseRecord> record = model_->GetCachedRecord(rows[0]);
  if (record != nullptr && record->id() != 0 && static_cast<int>(record->data_type()) == DataTypes::kPerformance) {
    session_.SelectObjectOnSynth(record->id(), DataTypes::kPerformance);
  }
}

// Kept apart from SelectionChanged so that carrying the selection over a change of rows does not
// select the performance on the instrument again.
void ListComponent::SelectionRestored() { listener_.ListSelectionRestored(); }

// Starting a running timer begins its delay anew, so a column dragged through many widths is saved
// once, after it rests.
void ListComponent::HeaderChanged() { startTimer(kLayoutSaveDelayMs); }

void ListComponent::timerCallback() {
  // A juce::Timer repeats until stopped; this makes it fire once for a burst of changes.
  stopTimer();
  session_.settings().setValue(PreferenceKeys::kTableLayout, table_->getHeader().toString());
}

void ListComponent::SetTypeFilter(int button_index) {
  type_filter_ = TypeFilterForButton(button_index);
  model_->SetTypeFilter(type_filter_);
}

bool ListComponent::FilterIncludesSetLists() const {
  // An empty filter contains no type, so it answers false.
  return std::find(type_filter_.begin(), type_filter_.end(), DataTypes::kSetList) != type_filter_.end();
}

}  // namespace Vornalith
}  // namespace Oskavel
