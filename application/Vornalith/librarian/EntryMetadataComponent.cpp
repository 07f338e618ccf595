/*
 * Shows the merged metadata of the selected rows in four text fields and a combo box, and turns a
 * changed field into an action on those entries. Refresh() takes the records from the model's
 * cache or queues a read; both ways end in ShowMerged(), which stores the UUIDs along with the
 * shown texts. An editor reports when it loses focus and the combo box when its shown text
 * changes; both pass their component name to UpdateMetadata(), which reads the text back from the
 * widget. The two placeholder texts for differing values are never written. Overlapping refreshes
 * are settled by refresh_generation_, reading_ and refresh_again_.
 */
#include "librarian/EntryMetadataComponent.h"

#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "common/src/ApplicationConstants.h"
#include "common/src/NamedResources.h"
#include "common/src/Preferences.h"
#include "librarian/LibrarianSession.h"
#include "librarian/UpdateMetadataAction.h"

namespace Oskavel {
namespace Vornalith {

namespace {

using Inspector = InspectorComponent;

// More selected entries than this are read with "Transferring data" on the
// instrument and its panel locked.
bool ShowsPopupWhileRead(std::int64_t num_entries) { return num_entries > InspectorComponent::kQuietRefreshLimit; }

}  // namespace

// --- MetadataTextEditor -----------------------------------------------------

Inspector::MetadataTextEditor::MetadataTextEditor(InspectorComponent& owner, const juce::String& name)
    : juce::TextEditor(name), owner_(owner) {}

bool Inspector::MetadataTextEditor::keyPressed(const juce::KeyPress& key) {
  const juce::ModifierKeys mods = key.getModifiers();
  // Return with Shift, Ctrl or Alt falls through to the base editor; the plain key ends the edit.
  if (key.getKeyCode() == juce::KeyPress::returnKey && !mods.isShiftDown() && !mods.isCtrlDown() &&
      !mods.isAltDown()) {
    // Giving up the focus runs focusLost() first, so a changed text is handed to UpdateMetadata()
    // before the listener hears of Return.
    giveAwayKeyboardFocus();
    owner_.ReturnPressed();
    return true;
  }
  return juce::TextEditor::keyPressed(key);
}

// Keeps the text as it was on entry, for focusLost() to compare with. A multiple-values
// placeholder is blanked so that typing starts from an empty field, while text_at_focus_ still
// holds the placeholder.
void Inspector::MetadataTextEditor::focusGained(juce::Component::FocusChangeType cause) {
  juce::TextEditor::focusGained(cause);
  if (isReadOnly() || !isEnabled()) return;
  text_at_focus_ = getText();
  if (text_at_focus_ == kMultipleValues) setText(juce::String(), true);
}

void Inspector::MetadataTextEditor::focusLost(juce::Component::FocusChangeType cause) {
  juce::TextEditor::focusLost(cause);
  setHighlightedRegion({});
  if (isReadOnly() || !isEnabled()) return;
  // A blanked placeholder left empty counts as untouched and is put back, so differing values are
  // not wiped by tabbing through the field. Typing "Ann" there instead differs from text_at_focus_
  // and is written to all shown entries.
  if (text_at_focus_ == kMultipleValues && getText().isEmpty()) {
    setText(kMultipleValues, false);
    return;
  }
  if (getText() != text_at_focus_) owner_.UpdateMetadata(getName());
}

// --- MetadataComboBox -------------------------------------------------------

Inspector::MetadataComboBox::MetadataComboBox(InspectorComponent& owner, const juce::String& name)
    : juce::ComboBox(name), owner_(owner) {
  setEditableText(false);
  onChange = [this] { ShownTextChanged(); };
}

// True means not editable: the box is disabled and takes the greyed colours.
void Inspector::MetadataComboBox::SetEditableLook(bool read_only) {
  setEnabled(!read_only);
  setColour(juce::ComboBox::outlineColourId, read_only ? juce::Colour(0xff555555) : juce::Colour(0xff888888));
  setColour(juce::ComboBox::backgroundColourId, read_only ? juce::Colour(0xff2d2d2d) : juce::Colour(0xff1c1c1c));
}

// Acts only when the text differs from last_text. The fill functions set last_text themselves, so
// a change message that brings the filled text is not taken for an edit.
void Inspector::MetadataComboBox::ShownTextChanged() {
  const juce::String text = getText();
  if (text == last_text) return;
  last_text = text;
  // In a multiple-values fill the placeholder is item 1. Once another item is picked it is
  // disabled, since the entries are then to share one value.
  if (getSelectedId() != id_after_fill && filled_for_multiple_values) setItemEnabled(1, false);
  if (text != kMultipleValues && text != kMultipleTypes) owner_.UpdateMetadata(getName());
}

// --- InspectorComponent -----------------------------------------------------

Inspector::InspectorComponent(LibrarianSession& session, Listener& listener) : session_(session), listener_(listener) {
  constrainer_.setMinimumWidth(kMinimumWidth);
  edge_ = std::make_unique<juce::ResizableEdgeComponent>(this, &constrainer_, juce::ResizableEdgeComponent::leftEdge);
  addAndMakeVisible(*edge_);
  const juce::Colour label_colour = juce::Colour(0xffb3b3b3).brighter(0.8f);
  // resized() pairs labels_[i] with its own list of fields by index, so a label added or moved
  // here needs the same change there.
  for (const char* text : {"Name", "Author", "Collection", "Category", "Notes"}) {
    auto label = std::make_unique<juce::Label>(text, text);
    label->setColour(juce::Label::textColourId, label_colour);
    addAndMakeVisible(*label);
    labels_.push_back(std::move(label));
  }
  // The component names serve as field keys: GetEditor(), UpdateMetadata() and the cut_fields
  // lookup in ShowMerged() all depend on these exact strings.
  name_ = std::make_unique<MetadataTextEditor>(*this, "Name");
  author_ = std::make_unique<MetadataTextEditor>(*this, "Author");
  collection_ = std::make_unique<MetadataTextEditor>(*this, "Collection");
  notes_ = std::make_unique<MetadataTextEditor>(*this, "Notes");
  name_->setInputRestrictions(kNameLength, NameCharacterSet);
  for (MetadataTextEditor* editor : {author_.get(), collection_.get(), notes_.get()}) {
    // A length of 0 means no limit; only the name is held to kNameLength characters.
    editor->setInputRestrictions(0, NameCharacterSet);
  }
  notes_->setMultiLine(true, true);
  for (MetadataTextEditor* editor : {name_.get(), author_.get(), collection_.get(), notes_.get()}) {
    addAndMakeVisible(*editor);
  }
  category_ = std::make_unique<MetadataComboBox>(*this, "Category");
  addAndMakeVisible(*category_);
  lock_icon_ = std::make_unique<juce::DrawableImage>();
  int size = 0;
  if (const char* data = GetNamedResource("Lock44_png", size)) {
    lock_icon_->setImage(
        juce::ImageCache::getFromMemory(data, size).rescaled(22, 22, juce::Graphics::highResamplingQuality));
  }
  // Added hidden: ShowMerged() decides when the lock appears.
  addChildComponent(*lock_icon_);
  const int width = session_.settings().getIntValue(PreferenceKeys::kInspectorWidth, kDefaultWidth);
  // This must come after all children exist, because setSize() calls resized(), which dereferences
  // them. The constrainer does not act on a direct setSize(), hence the jmax: a stored width of 60
  // becomes 100.
  setSize(juce::jmax(width, kMinimumWidth), getHeight());
}

// The width is stored through the session, so the session must outlive this component.
Inspector::~InspectorComponent() { session_.settings().setValue(PreferenceKeys::kInspectorWidth, getWidth()); }

// Any name not matched gives the Name editor, "Category" included; UpdateMetadata() therefore
// handles the combo box before calling this.
Inspector::MetadataTextEditor& Inspector::GetEditor(const juce::String& name) {
  if (name == "Author") return *author_;
  if (name == "Collection") return *collection_;
  if (name == "Notes") return *notes_;
  return *name_;
}

// Showing the fields leaves the lock as it is, since only the merged records tell whether it
// belongs there; hiding them hides it too.
void Inspector::ShowFields(bool shown) {
  for (int i = 0; i < getNumChildComponents(); ++i) {
    if (getChildComponent(i) != lock_icon_.get()) getChildComponent(i)->setVisible(shown);
  }
  if (!shown) lock_icon_->setVisible(false);
}

void Inspector::Refresh(const LibrarianDatabaseListModel& model) {
  model_ = &model;
  const std::int64_t num_selected = model.GetNumSelectedRows();
  ShowFields(num_selected > 0);
  if (num_selected == 0) {
    ++refresh_generation_;  // a read under way shows nothing
    return;
  }
  // A few entries whose records are here need no request.
  if (!ShowsPopupWhileRead(num_selected)) {
    const std::vector<DatabaseRecord> records = model.GetCachedSelectedRecords();
    // A partly filled cache is not enough: 8 records for 10 selected rows go on to a read. With 11
    // rows the cache is not even asked.
    if (static_cast<std::int64_t>(records.size()) == num_selected) {
      // Outdates a read under way: if it started as generation 4, this makes 5, and its result no
      // longer matches when it arrives.
      ++refresh_generation_;
      ShowRecords(records);
      return;
    }
  }
  // One read at a time: refreshes asked meanwhile (the instrument tells of
  // every change) make one more read when it ends.
  if (reading_) {
    // However many refreshes arrive during a read, they collapse into this one flag. The finished
    // read is then dropped and the selection current at that moment is read.
    refresh_again_ = true;
    return;
  }
  const std::uint64_t generation = ++refresh_generation_;
  reading_ = true;
  const LibrarianDatabaseListModel::Selection selection = model.GetSelection();
  const std::shared_ptr<RemoteSoundLibrary> library = session_.library();
  // A null panel doubles as the sign that this read runs without popup and lock.
  const std::shared_ptr<InstrumentPanel> panel = ShowsPopupWhileRead(num_selected) ? session_.panel() : nullptr;
  const juce::Component::SafePointer<InspectorComponent> self(this);
  session_.Read("inspector", [selection, library, panel, self, generation](JobContext&) -> std::function<void()> {
    if (panel != nullptr) {
      panel->ShowPopupMessage("Transferring data", -1);
      panel->PreventActivity(true);
    }
    SoundDatabaseViewBase::RowIdSet ids;
    SoundDatabaseViewBase::RecordList records;
    // A missing library, an unresolved selection and a failed read all end as false, so the code
    // below still runs and unlocks the panel.
    const bool read = library != nullptr && selection.Resolve(&ids) && library->ReadRecordsOfSparseSet(ids, &records);
    if (panel != nullptr) {
      panel->ShowPopupMessage("", -1);
      panel->PreventActivity(false);
    }
    // Merged here: thousands of records would hold up the message thread,
    // in the merge and in copying and freeing them there.
    const auto merged = std::make_shared<const MergedMetadata>(read ? MergeRecords(records) : MergedMetadata());
    return [self, generation, read, merged] {
      if (self == nullptr) return;
      // Cleared before the nested Refresh(), which would otherwise see a read under way and merely
      // set refresh_again_ again.
      self->reading_ = false;
      if (self->refresh_again_ && self->model_ != nullptr) {
        self->refresh_again_ = false;
        self->Refresh(*self->model_);
        return;
      }
      // Nothing read: the fields keep what they showed. A newer refresh
      // showed what it had already.
      if (read && generation == self->refresh_generation_) self->ShowMerged(*merged);
    };
  });
}

void Inspector::ShowRecords(const std::vector<DatabaseRecord>& records) { ShowMerged(MergeRecords(records)); }

void Inspector::ShowMerged(const MergedMetadata& merged) {
  // Replaced together with the texts, so that an edit goes to the entries whose values are on
  // show.
  uuids_ = merged.uuids;
  name_->setText(merged.name, false);
  author_->setText(merged.author, false);
  collection_->setText(merged.collection, false);
  notes_->setText(merged.notes, false);
  lock_icon_->setVisible(merged.write_protected);
  for (MetadataTextEditor* editor : {name_.get(), author_.get(), collection_.get(), notes_.get()}) {
    // A field shown cut is not edited: writing it back would lose the rest.
    editor->setReadOnly(merged.write_protected || merged.cut_fields.contains(editor->getName()));
  }
  category_->SetEditableLook(merged.write_protected);
  if (!merged.multiple_types) {
    FillCategoryChoices(merged.data_type, merged.type_text, merged.category);
  } else {
    category_->clear(juce::dontSendNotification);
    category_->last_text = kMultipleTypes;
    category_->setText(kMultipleTypes, juce::dontSendNotification);
    // Overrides the look set above: entries of mixed types have no common list of categories, so
    // the box is disabled even when nothing is write protected.
    category_->SetEditableLook(true);
  }
}

// Rebuilds the list for one data type and selects the current text without reporting an edit. With
// no choices the box stays empty.
void Inspector::FillCategoryChoices(int data_type, const juce::String& type_text, const juce::String& current_text) {
  category_->clear(juce::dontSendNotification);
  const juce::StringArray choices = CategoryChoices(data_type, type_text);
  if (choices.isEmpty()) {
    category_->last_text = juce::String();
    return;
  }
  const bool multiple = current_text == kMultipleValues;
  category_->filled_for_multiple_values = multiple;
  // Ids start at 1 because JUCE keeps 0 for "nothing selected". With choices Bass and Lead, a
  // current "Old" gives Old 1, Bass 2, Lead 3; a current "Lead" gives Bass 1, Lead 2.
  int next_id = 1;
  if (multiple || (current_text.isNotEmpty() && !choices.contains(current_text))) {
    category_->addItem(current_text, next_id++);
  }
  for (const juce::String& choice : choices) category_->addItem(choice, next_id++);
  category_->last_text = current_text;
  // The shown text is set without a change message: nothing was edited.
  category_->setText(current_text, juce::dontSendNotification);
  // Read after setText(), which selects the item with that text; ShownTextChanged() compares later
  // picks with this id.
  category_->id_after_fill = category_->getSelectedId();
}

void Inspector::UpdateMetadata(const juce::String& field_name) {
  const juce::String text = field_name == "Category" ? category_->getText() : GetEditor(field_name).getText();
  if (text == kMultipleValues || text == kMultipleTypes || uuids_.empty()) return;
  // The entries are found by UUID and read again on the worker, when the
  // edit runs: nothing here waits for the instrument.
  const juce::String name = UpdateActionName(field_name, uuids_.size());
  // The checkpoint callback holds this as a raw pointer, so the client must still exist whenever
  // the action calls it.
  Vornal8::VornalithClient* client = &session_.client();
  const juce::Component::SafePointer<InspectorComponent> self(this);
  auto action = std::make_shared<UpdateMetadataAction>(
      name,
      UndoRedoThreadAction::Environment{session_.context().presenter, session_.panel(), session_.context().undo},
      session_.library(), [client](std::uint32_t timeout_ms) { return client->Checkpoint(timeout_ms); }, uuids_,
      MetadataEdit{field_name, text}, session_.product_code(),
      [self](const UpdateMetadataAction::RowIdSet& row_ids) {
        // The component may be gone by the time the rows are reported; the listener is then not
        // told.
        if (self != nullptr) self->listener_.InspectorWroteRows(row_ids);
      });
  UndoRedoThreadAction::Perform(std::move(action));
}

void Inspector::resized() {
  edge_->setBounds(0, 0, 5, getHeight());
  const int x = 15;
  const int w = juce::jmax(0, getWidth() - 25);
  int y = 10;
  int remaining = juce::jmax(0, getHeight() - 20);
  // Hands out rows from the top and shrinks them once the height runs out. The full layout needs
  // 438 pixels plus 20 of margins; at a height of 400 the notes field gets 74 instead of 132, and
  // lower still, rows shrink to nothing.
  auto take = [&](int height) {
    const int h = juce::jmin(height, remaining);
    const juce::Rectangle<int> row(x, y, w, h);
    y += h;
    remaining -= h;
    return row;
  };
  auto gap = [&](int height) { take(height); };
  // Each field under its label (in the labels' order); the lock sits at the
  // right of the first label.
  const std::pair<juce::Component*, int> fields[] = {
      {name_.get(), 22}, {author_.get(), 22}, {collection_.get(), 22}, {category_.get(), 22}, {notes_.get(), 132}};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) gap(22);
    juce::Rectangle<int> label_row = take(22);
    labels_[i]->setBounds(label_row);
    if (i == 0) {
      // Cuts the square from the local rectangle after the label has its bounds, so the label
      // keeps its full width and the lock lies over its right end.
      lock_icon_->setTransformToFit(label_row.removeFromRight(22).toFloat(), juce::RectanglePlacement::centred);
    }
    gap(4);
    fields[i].first->setBounds(take(fields[i].second).withTrimmedLeft(5));
  }
}

void Inspector::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(0xff242424));
  g.setColour(juce::Colours::black);
  // The line is centred on x = 0, so half of its 2 pixels falls outside and a 1-pixel border
  // remains.
  g.drawLine(0.0f, 0.0f, 0.0f, static_cast<float>(getHeight()), 2.0f);
}

}  // namespace Vornalith
}  // namespace Oskavel
