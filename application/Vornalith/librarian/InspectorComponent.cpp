/*
 * Turns a change of the database view into one delayed Refresh, and a finished edit in a field
 * into an undoable write. Refresh reads the selected records, fills the fields and keeps the
 * entries' UUIDs in uuids_; UpdateMetadata finds the rows again from those UUIDs, so an edit
 * reaches the entries whose values are shown, even if the selection has moved on since. The text
 * editors report an edit when they lose the focus, the combo box as soon as its text changes. Both
 * compare with a remembered text first, so that a text left as it was is not written.
 */
#include "librarian/InspectorComponent.h"

#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "common/src/ApplicationBase.h"
#include "common/src/ApplicationConstants.h"
#include "common/src/NamedResources.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/ListComponent.h"

namespace Oskavel {
namespace Vornalith {

namespace {

using Inspector = LibrarianMainComponent::InspectorComponent;

juce::PropertySet* UserSettings() {
  ApplicationBase* app = ApplicationBase::GetInstance();
  return app != nullptr ? app->applicationProperties.getUserSettings() : nullptr;
}

// The shared pointer keeps the library alive through the caller's whole operation. It is null
// without a client, so the callers test it.
std::shared_ptr<RemoteSoundLibrary> Library() {
  OskavelClient* client = OskavelClient::Instance();
  return client != nullptr ? client->sound_library() : nullptr;
}

// Null both without a client and with a client of another type, as dynamic_cast of a null pointer
// gives null.
Vornal8::VornalithClient* ProductClient() {
  return dynamic_cast<Vornal8::VornalithClient*>(OskavelClient::Instance());
}

void ShowUpdateError(const juce::String& message) {
  juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Update Metadata Error", message);
}

}  // namespace

// --- MetadataTextEditor -----------------------------------------------------

Inspector::MetadataTextEditor::MetadataTextEditor(InspectorComponent& owner, const juce::String& name)
    : juce::TextEditor(name), owner_(owner) {}

// Plain Return ends the edit by moving the focus away, and the write then happens in focusLost.
// The key is reported as used, so the multi-line Notes editor gets no line break from it; with
// Shift, Ctrl or Alt held it goes on to the base editor.
bool Inspector::MetadataTextEditor::keyPressed(const juce::KeyPress& key) {
  const juce::ModifierKeys mods = key.getModifiers();
  if (key.getKeyCode() == juce::KeyPress::returnKey && !mods.isShiftDown() && !mods.isCtrlDown() &&
      !mods.isAltDown()) {
    if (owner_.owner_ != nullptr && owner_.owner_->GetListComponent() != nullptr) {
      owner_.owner_->GetListComponent()->GetTable().grabKeyboardFocus();
    } else {
      giveAwayKeyboardFocus();
    }
    return true;
  }
  return juce::TextEditor::keyPressed(key);
}

// Remembers the text the edit starts from, for focusLost to compare with. The placeholder for
// differing values is taken out so that the user types into an empty field.
void Inspector::MetadataTextEditor::focusGained(juce::Component::FocusChangeType cause) {
  juce::TextEditor::focusGained(cause);
  if (isReadOnly() || !isEnabled()) return;
  text_at_focus_ = getText();
  if (text_at_focus_ == kMultipleValues) setText(juce::String(), true);
}

// Decides whether anything was edited. With "A" at focus, leaving "A" writes nothing, while
// leaving "B" or an empty field calls UpdateMetadata. With the placeholder at focus, an empty
// field only gets the placeholder back: it was focusGained that emptied it, not the user.
void Inspector::MetadataTextEditor::focusLost(juce::Component::FocusChangeType cause) {
  juce::TextEditor::focusLost(cause);
  setHighlightedRegion({});
  if (isReadOnly() || !isEnabled()) return;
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

// The argument runs opposite to the name: true locks the box, false opens it to edits.
void Inspector::MetadataComboBox::SetEditableLook(bool read_only) {
  setEnabled(!read_only);
  setColour(juce::ComboBox::outlineColourId, read_only ? juce::Colour(0xff555555) : juce::Colour(0xff888888));
  setColour(juce::ComboBox::backgroundColourId, read_only ? juce::Colour(0xff2d2d2d) : juce::Colour(0xff1c1c1c));
}

// The fills put the text they show into last_text as well, so a change message that brings nothing
// new ends at the first test and is not taken for an edit.
void Inspector::MetadataComboBox::ShownTextChanged() {
  const juce::String text = getText();
  if (text == last_text) return;
  last_text = text;
  // After a fill for differing values item 1 is the placeholder. Once another item is picked it is
  // disabled, so that it cannot be chosen as if it were a category.
  if (getSelectedId() != id_after_fill && filled_for_multiple_values) setItemEnabled(1, false);
  if (text != kMultipleValues && text != kMultipleTypes) owner_.UpdateMetadata(getName());
}

// --- UpdateMetadataAction ---------------------------------------------------

Inspector::UpdateMetadataAction::UpdateMetadataAction(const juce::String& name, Infos old_infos, Infos new_infos,
                                                      LibrarianMainComponent::ListComponent* list)
    : UndoRedoThreadAction(name), old_infos_(std::move(old_infos)), new_infos_(std::move(new_infos)), list_(list) {}

// Waits without a time limit for the worker to end. This has to happen here, before the members
// and this class's overrides are gone, because the worker runs PerformOnThread or UndoOnThread on
// old_infos_ and new_infos_.
Inspector::UpdateMetadataAction::~UpdateMetadataAction() { stopThread(-1); }

// Serves both do and undo, which differ only in the infos written and the text of the error box.
// The checkpoint and the new selection follow only a successful update.
bool Inspector::UpdateMetadataAction::Write(const Infos& infos, const char* failure) {
  const std::shared_ptr<RemoteSoundLibrary> library = Library();
  RemoteSoundLibrary::RowIdSet updated;
  if (library == nullptr || !library->UpdateObjectInfos(infos, &updated)) {
    ShowUpdateError(failure);
    return false;
  }
  if (OskavelClient* client = OskavelClient::Instance()) client->Checkpoint(1000);
  // The selection is the table's: it is set on the message thread, where
  // the list may have gone meanwhile.
  juce::Component::SafePointer<LibrarianMainComponent::ListComponent> list = list_;
  juce::MessageManager::callAsync([list, updated] {
    if (list != nullptr) list->GetModel().SelectRowIds(updated);
  });
  return true;
}

bool Inspector::UpdateMetadataAction::PerformOnThread() { return Write(new_infos_, "Failed to update metadata"); }

bool Inspector::UpdateMetadataAction::UndoOnThread() { return Write(old_infos_, "Failed to restore metadata"); }

// --- InspectorComponent -----------------------------------------------------

Inspector::InspectorComponent(LibrarianMainComponent* owner, SoundDatabaseViewBase* view)
    : owner_(owner), view_(view) {
  constrainer_.setMinimumWidth(kMinimumWidth);
  edge_ = std::make_unique<juce::ResizableEdgeComponent>(this, &constrainer_, juce::ResizableEdgeComponent::leftEdge);
  addAndMakeVisible(*edge_);
  const juce::Colour label_colour = juce::Colour(0xffb3b3b3).brighter(0.8f);
  // The order counts: resized reaches these labels by index, from 0 for Name to 4 for Notes.
  for (const char* text : {"Name", "Author", "Collection", "Category", "Notes"}) {
    auto label = std::make_unique<juce::Label>(text, text);
    label->setColour(juce::Label::textColourId, label_colour);
    addAndMakeVisible(*label);
    labels_.push_back(std::move(label));
  }
  name_ = std::make_unique<MetadataTextEditor>(*this, "Name");
  author_ = std::make_unique<MetadataTextEditor>(*this, "Author");
  collection_ = std::make_unique<MetadataTextEditor>(*this, "Collection");
  notes_ = std::make_unique<MetadataTextEditor>(*this, "Notes");
  name_->setInputRestrictions(kNameLength, NameCharacterSet);
  // A length of 0 means no limit; only the name is held to kNameLength characters.
  for (MetadataTextEditor* editor : {author_.get(), collection_.get(), notes_.get()}) {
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
  addChildComponent(*lock_icon_);
  if (view_ != nullptr) view_->AddListener(this);
  // The size is set last because setSize calls resized, which places the children made above. A
  // stored width of 60 becomes 100, the minimum.
  int width = kDefaultWidth;
  if (juce::PropertySet* settings = UserSettings()) width = settings->getIntValue("InspectorWidth", kDefaultWidth);
  setSize(juce::jmax(width, kMinimumWidth), getHeight());
}

Inspector::~InspectorComponent() {
  // The listener goes first, so that no view change can trigger a new update after the cancel.
  if (view_ != nullptr) view_->RemoveListener(this);
  cancelPendingUpdate();
  if (juce::PropertySet* settings = UserSettings()) settings->setValue("InspectorWidth", getWidth());
}

// Calls are merged: ten changes before the message loop gets to them cost one Refresh, and so one
// read of the instrument.
void Inspector::DatabaseViewChanged(SoundDatabaseViewBase*) { triggerAsyncUpdate(); }

void Inspector::handleAsyncUpdate() { Refresh(); }

// An unknown name gives the name editor, so UpdateMetadata has to deal with "Category" before it
// asks here.
Inspector::MetadataTextEditor& Inspector::GetEditor(const juce::String& name) {
  if (name == "Author") return *author_;
  if (name == "Collection") return *collection_;
  if (name == "Notes") return *notes_;
  return *name_;
}

void Inspector::Refresh() {
  LibrarianDatabaseListModel* model = owner_ != nullptr ? owner_->GetListModel() : nullptr;
  const LibrarianDatabaseListModel::RowIdSet ids =
      model != nullptr ? model->GetSelectedRowIdRanges() : LibrarianDatabaseListModel::RowIdSet();
  const std::int64_t n = ids.Count();
  // The lock icon is left out, since its visibility depends on the records read below and not on
  // the selection alone.
  for (int i = 0; i < getNumChildComponents(); ++i) {
    if (getChildComponent(i) != lock_icon_.get()) getChildComponent(i)->setVisible(n > 0);
  }
  if (n == 0) {
    lock_icon_->setVisible(false);
    return;
  }
  Vornal8::VornalithClient* product = ProductClient();
  // Ten entries are read quietly, eleven bring the message. No path returns between this block and
  // its counterpart at the end; an early return added there would leave activity prevented.
  const bool popup = n > kQuietRefreshLimit && product != nullptr;
  if (popup) {
    product->ShowPopupMessage("Transferring data", -1);
    product->PreventActivity(true);
  }
  // The UUIDs and the field texts are replaced together, and only after a successful read, so that
  // uuids_ stays the list of the entries shown.
  SoundDatabaseViewBase::RecordList records;
  const std::shared_ptr<RemoteSoundLibrary> library = Library();
  if (library != nullptr && library->ReadRecordsOfSparseSet(ids, &records)) {
    const MergedMetadata merged = MergeRecords(std::vector<DatabaseRecord>(records.begin(), records.end()));
    uuids_ = merged.uuids;
    name_->setText(merged.name, false);
    author_->setText(merged.author, false);
    collection_->setText(merged.collection, false);
    notes_->setText(merged.notes, false);
    lock_icon_->setVisible(merged.write_protected);
    for (MetadataTextEditor* editor : {name_.get(), author_.get(), collection_.get(), notes_.get()}) {
      editor->setReadOnly(merged.write_protected);
    }
    category_->SetEditableLook(merged.write_protected);
    if (!merged.multiple_types) {
      FillCategoryChoices(merged.data_type, merged.type_text, merged.category);
    } else {
      // Entries of different types have no common list of choices, so the box shows its
      // placeholder and is locked, even when the line above has just opened it.
      category_->clear(juce::dontSendNotification);
      category_->last_text = kMultipleTypes;
      category_->setText(kMultipleTypes, juce::dontSendNotification);
      category_->SetEditableLook(true);
    }
  }
  if (popup) {
    product->ShowPopupMessage("", -1);
    product->PreventActivity(false);
  }
}

void Inspector::FillCategoryChoices(int data_type, const juce::String& type_text, const juce::String& current_text) {
  category_->clear(juce::dontSendNotification);
  const juce::StringArray choices = CategoryChoices(data_type, type_text);
  if (choices.isEmpty()) {
    category_->last_text = juce::String();
    return;
  }
  const bool multiple = current_text == kMultipleValues;
  category_->filled_for_multiple_values = multiple;
  int next_id = 1;
  // Ids start at 1, as 0 means no selection in a combo box. A current text outside the choices
  // gets an item of its own: with choices A and B and current text C, C is 1, A is 2 and B is 3,
  // and id_after_fill becomes 1. For differing values the placeholder takes C's place; picking A
  // then gives 2, not 1, and ShownTextChanged disables item 1.
  if (multiple || (current_text.isNotEmpty() && !choices.contains(current_text))) {
    category_->addItem(current_text, next_id++);
  }
  for (const juce::String& choice : choices) category_->addItem(choice, next_id++);
  category_->last_text = current_text;
  // The shown text is set without a change message: nothing was edited.
  category_->setText(current_text, juce::dontSendNotification);
  category_->id_after_fill = category_->getSelectedId();
}

// Reads the shown entries afresh, builds their changed infos and hands old and new to an undoable
// action. Each exit after the wait cursor is shown has to hide it again.
void Inspector::UpdateMetadata(const juce::String& field_name) {
  const juce::String text = field_name == "Category" ? category_->getText() : GetEditor(field_name).getText();
  // The placeholders are display texts and must not be written as values.
  if (text == kMultipleValues || text == kMultipleTypes) return;
  juce::MouseCursor::showWaitCursor();
  const std::shared_ptr<RemoteSoundLibrary> library = Library();
  std::vector<std::int64_t> row_ids;
  if (library == nullptr || uuids_.empty() || !library->GetRowIdsForUuids(uuids_, &row_ids)) {
    juce::MouseCursor::hideWaitCursor();
    return;
  }
  LibrarianDatabaseListModel::RowIdSet ids;
  for (const std::int64_t id : row_ids) ids.AddValue(id);
  SoundDatabaseViewBase::RecordList records;
  if (!library->ReadRecordsOfSparseSet(ids, &records)) {
    juce::MouseCursor::hideWaitCursor();
    ShowUpdateError("Failed to backup objects before update");
    return;
  }
  // These copies serve twice: as the base the edit is applied to and as the state that undo writes
  // back.
  const std::vector<DatabaseRecord> copies(records.begin(), records.end());
  OskavelClient* client = OskavelClient::Instance();
  UpdateMetadataAction::Infos new_infos =
      ApplyMetadataEdit(copies, {field_name, text}, client != nullptr ? client->product_name_code() : std::string());
  juce::MouseCursor::hideWaitCursor();
  // Without a changed info no action is made, so the undo history gets no empty step.
  if (new_infos.empty()) return;
  UpdateMetadataAction::Infos old_infos;
  for (const DatabaseRecord& record : copies) old_infos.push_back(record.info());
  const juce::String name = UpdateActionName(field_name, copies.size());
  ApplicationBase* app = ApplicationBase::GetInstance();
  if (app == nullptr) return;
  auto* action = new UpdateMetadataAction(name, std::move(old_infos), std::move(new_infos),
                                          owner_ != nullptr ? owner_->GetListComponent() : nullptr);
  // The new transaction makes this edit an undo step of its own. The undo manager takes ownership
  // of the action, so it must not be used after perform.
  app->undoManager.beginNewTransaction();
  app->undoManager.perform(action, name);
}

void Inspector::resized() {
  edge_->setBounds(0, 0, 5, getHeight());
  const int x = 15;
  const int w = juce::jmax(0, getWidth() - 25);
  int y = 10;
  int remaining = juce::jmax(0, getHeight() - 20);
  // Hands out rows from the top and cuts them to what is left. At a height of 100, 80 are usable:
  // the name's rows and gaps take 70, the Author label gets 10 and the rows below get 0.
  auto take = [&](int height) {
    const int h = juce::jmin(height, remaining);
    const juce::Rectangle<int> row(x, y, w, h);
    y += h;
    remaining -= h;
    return row;
  };
  auto gap = [&](int height) { take(height); };
  juce::Rectangle<int> name_row = take(22);
  labels_[0]->setBounds(name_row);
  // The label already has the whole row; the icon is laid over its right end.
  lock_icon_->setTransformToFit(name_row.removeFromRight(22).toFloat(), juce::RectanglePlacement::centred);
  gap(4);
  name_->setBounds(take(22).withTrimmedLeft(5));
  gap(22);
  labels_[1]->setBounds(take(22));
  gap(4);
  author_->setBounds(take(22).withTrimmedLeft(5));
  gap(22);
  labels_[2]->setBounds(take(22));
  gap(4);
  collection_->setBounds(take(22).withTrimmedLeft(5));
  gap(22);
  labels_[3]->setBounds(take(22));
  gap(4);
  category_->setBounds(take(22).withTrimmedLeft(5));
  gap(22);
  labels_[4]->setBounds(take(22));
  gap(4);
  notes_->setBounds(take(132).withTrimmedLeft(5));
}

void Inspector::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(0xff242424));
  g.setColour(juce::Colours::black);
  // The line is centred on the left edge, so half of its width of 2 falls outside the panel and
  // one pixel shows.
  g.drawLine(0.0f, 0.0f, 0.0f, static_cast<float>(getHeight()), 2.0f);
}

}  // namespace Vornalith
}  // namespace Oskavel
