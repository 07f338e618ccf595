#include "librarian/ListComponent.h"

#include "Oskavel/Client/OskavelClient.h"
#include "common/src/ApplicationBase.h"
#include "common/src/NamedResources.h"
#include "common/src/Preferences.h"
#include "librarian/HeaderComponent.h"
#include "librarian/InspectorComponent.h"

namespace Oskavel {
namespace Vornalith {

namespace {

juce::PropertySet* UserSettings() {
  ApplicationBase* app = ApplicationBase::GetInstance();
  return app != nullptr ? app->applicationProperties.getUserSettings() : nullptr;
}

constexpr int kPlainColumn = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable |
                             juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu;
constexpr int kSortableColumn = kPlainColumn | juce::TableHeaderComponent::sortable;
constexpr int kHiddenColumn = kPlainColumn & ~juce::TableHeaderComponent::visible;

}  // namespace

void SelectObjectOnSynth(std::int64_t row_id, int data_type) {
  OskavelClient* client = OskavelClient::Instance();
  if (client == nullptr) return;
  if (data_type == DataTypes::kPerformance) {
    const ObjectRef select = client->GetObjectByPath("|Current Performance|Select");
    const ObjectRef slot = client->GetObjectByPath("|vornalith|Set List Slot");
    if (slot) slot->SetValue(VariantValue::MakeInt(-1), kValueChangedByApplication);
    if (select) select->SetValue(VariantValue::MakeInt64(row_id), kValueChangedByApplication);
  } else if (data_type == DataTypes::kSetList) {
    if (const ObjectRef select = client->GetObjectByPath("|vornalith|Set List Select")) {
      select->SetValue(VariantValue::MakeInt64(row_id), kValueChangedByApplication);
    }
  }
}

LibrarianMainComponent::ListComponent::LookAndFeel::LookAndFeel() {
  setColour(juce::ScrollBar::backgroundColourId, juce::Colour(0xff1d1d1d));
  setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff484848));
  setColour(juce::ScrollBar::trackColourId, juce::Colour(0xff1d1d1d));
}

void LibrarianMainComponent::ListComponent::LookAndFeel::drawTableHeaderColumn(
    juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& name, int, int width, int height,
    bool is_mouse_over, bool is_mouse_down, int column_flags) {
  const juce::Colour highlight = header.findColour(juce::TableHeaderComponent::highlightColourId);
  if (is_mouse_down) {
    g.fillAll(highlight);
  } else if (is_mouse_over) {
    g.fillAll(highlight.withMultipliedAlpha(0.625f));
  }
  juce::Rectangle<int> area(4, 0, juce::jmax(width - 8, 0), juce::jmax(height, 0));
  const int arrow_side = juce::jmin(area.getWidth(), height / 2);
  const juce::Rectangle<int> arrow_area = area.removeFromRight(arrow_side);
  if ((column_flags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0) {
    juce::Path arrow;
    const bool forwards = (column_flags & juce::TableHeaderComponent::sortedForwards) != 0;
    arrow.addTriangle(0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
    g.setColour(juce::Colour(0x99000000));
    g.fillPath(arrow, arrow.getTransformToScaleToFit(arrow_area.reduced(2).toFloat(), true));
  }
  if (name == "Write Protected") {
    int size = 0;
    if (const char* data = GetNamedResource("Lock32Dark_png", size)) {
      const juce::Image lock = juce::ImageCache::getFromMemory(data, size);
      g.drawImage(lock, juce::Rectangle<float>(static_cast<float>((area.getWidth() - 16) / 2 + 4),
                                               static_cast<float>((height - 16) / 2), 16.0f, 16.0f));
    }
    return;
  }
  g.setColour(header.findColour(juce::TableHeaderComponent::textColourId));
  g.setFont(juce::Font(juce::jlimit(0.1f, 10000.0f, static_cast<float>(height) * 0.5f), juce::Font::bold));
  g.drawFittedText(name, area, juce::Justification::centredLeft, 1);
}

LibrarianMainComponent::ListComponent::ListComponent(LibrarianMainComponent* owner) : owner_(owner) {
  setName("List");
  table_ = std::make_unique<juce::TableListBox>();
  table_->setVisible(true);
  addAndMakeVisible(*table_);
  model_ = std::make_unique<LibrarianDatabaseListModel>(table_.get(), this);

  juce::TableHeaderComponent& header = table_->getHeader();
  header.addColumn("", Columns::kRowNumber, 64, 40, -1, kPlainColumn);
  header.addColumn("Write Protected", Columns::kWriteProtected, 40, 30, -1, kSortableColumn);
  header.addColumn("Type", Columns::kType, 130, 30, -1, kSortableColumn);
  header.addColumn("Name", Columns::kName, 200, 30, -1, kSortableColumn);
  header.addColumn("Collection", Columns::kCollection, 130, 30, -1, kSortableColumn);
  header.addColumn("Category", Columns::kCategory, 90, 30, -1, kSortableColumn);
  header.addColumn("Author", Columns::kAuthor, 100, 30, -1, kSortableColumn);
  header.addColumn("Note", Columns::kNote, 200, 20, 800, kPlainColumn);
  header.addColumn("rowid", Columns::kRowId, 64, -1, -1, kHiddenColumn);
  header.setSortColumnId(Columns::kName, true);
  header.setPopupMenuActive(false);
  header.addListener(this);

  if (juce::PropertySet* settings = UserSettings()) {
    const juce::String layout = settings->getValue("TableLayout");
    if (layout.isNotEmpty()) header.restoreFromString(layout);
  }

  table_->setModel(model_.get());
  // The view is sorted at once, before the first rows are read and
  // selected; the header's own notification comes later and sends the same.
  model_->sortOrderChanged(header.getSortColumnId(), header.isSortedForwards());
  table_->setMultipleSelectionEnabled(true);
  table_->setRowHeight(kRowHeight);
  lookAndFeel_ = std::make_unique<LookAndFeel>();
  table_->setLookAndFeel(lookAndFeel_.get());
  table_->setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff1b1b1b));
}

LibrarianMainComponent::ListComponent::~ListComponent() {
  stopTimer();
  table_->getHeader().removeListener(this);
  table_->setLookAndFeel(nullptr);
  type_filter_.clear();
  table_->setModel(nullptr);
  lookAndFeel_.reset();
  model_.reset();
  table_.reset();
}

void LibrarianMainComponent::ListComponent::resized() { table_->setBounds(getLocalBounds()); }

void LibrarianMainComponent::ListComponent::RowDoubleClicked(int row, int, const juce::MouseEvent&) {
  const std::shared_ptr<const DatabaseRecord> record = model_->GetRecord(row);
  const std::int64_t id = record != nullptr ? record->id() : 0;
  if (id == 0) return;
  const int type = model_->GetDataTypeOfRowId(id);
  if (type == DataTypes::kPerformance) {
    if (IsPerformanceDoubleClickSelect()) SelectObjectOnSynth(id, DataTypes::kPerformance);
  } else if (type == DataTypes::kSetList) {
    // Opening the set list's window belongs to the set-list windows; here
    // only the choice that also selects it on the instrument acts.
    if (IsSetListDoubleClickSelectAndOpen()) SelectObjectOnSynth(id, DataTypes::kSetList);
  }
}

void LibrarianMainComponent::ListComponent::SelectionChanged(int) {
  if (owner_ != nullptr && owner_->GetInspector() != nullptr) owner_->GetInspector()->Refresh();
  if (ApplicationBase* app = ApplicationBase::GetInstance()) {
    if (app->commandManager != nullptr) app->commandManager->commandStatusChanged();
  }
  if (IsPerformanceSelectOnSelection()) {
    const std::vector<std::int64_t> ids = model_->GetSelectedRowIds();
    if (ids.size() == 1 && model_->GetDataTypeOfRowId(ids[0]) == DataTypes::kPerformance) {
      SelectObjectOnSynth(ids[0], DataTypes::kPerformance);
    }
  }
}

void LibrarianMainComponent::ListComponent::HeaderChanged() { startTimer(kLayoutSaveDelayMs); }

void LibrarianMainComponent::ListComponent::timerCallback() {
  stopTimer();
  if (juce::PropertySet* settings = UserSettings()) settings->setValue("TableLayout", table_->getHeader().toString());
}

void LibrarianMainComponent::ListComponent::SetTypeFilter(int button_index) {
  type_filter_ = TypeFilterForButton(button_index);
  model_->SetTypeFilter(type_filter_);
  if (owner_ != nullptr && owner_->GetHeader() != nullptr) owner_->GetHeader()->GetSearch().ClearSearch();
}

bool LibrarianMainComponent::ListComponent::FilterIncludesSetLists() const {
  return std::find(type_filter_.begin(), type_filter_.end(), DataTypes::kSetList) != type_filter_.end();
}

}  // namespace Vornalith
}  // namespace Oskavel
