// Items imported as copies (make unique): a new UUID and, where the name is
// taken, a new name, also between copies of one request; the per-record
// report the librarian reads; a dry run that says what an import would do.
#include "engine_fixture.h"

class ImportCopiesTest : public EngineTest {};

TEST_F(ImportCopiesTest, ACopyTakesANewUuidAndANameOfItsOwn) {
  const auto original = Find("Brass Horizon");
  const std::string buffer = Export(original.id());
  const auto rows = TotalRows();

  // A dry run: nothing stored, each record reported.
  pm::ImportFromBufferResponse response;
  EXPECT_TRUE(Import({buffer, buffer}, &response, true, true).empty());
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  EXPECT_EQ(response.num_records_imported(), 2);
  EXPECT_EQ(TotalRows(), rows);

  Import({buffer, buffer}, &response, true);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  ASSERT_EQ(response.imported_record_size(), 2);
  const auto& first = response.imported_record(0);
  const auto& second = response.imported_record(1);
  EXPECT_EQ(first.name(), "Brass Horizon 2");
  EXPECT_EQ(second.name(), "Brass Horizon 3");
  EXPECT_NE(first.uuid(), original.info().uuid());
  EXPECT_NE(first.uuid(), second.uuid());
  EXPECT_FALSE(first.is_updated());
  EXPECT_FALSE(first.already_existed());
  EXPECT_EQ(TotalRows(), rows + 2);
  EXPECT_EQ(Find("Brass Horizon 2").id(), first.row_id());

  // A name nobody has stays as it is.
  pm::ObjectInfo renamed = original.info();
  renamed.set_name("Nobody Has This");
  emulator::ParsedItem item;
  ASSERT_EQ(emulator::ParseObjectBuffer(buffer, &item), pm::RESULT_OK);
  std::string fresh;
  ASSERT_TRUE(Oskavel::WriteSingleItemBytesToBuffer(&fresh, item.payload, item.kind->payload_type,
                                                    item.payload_version, &renamed));
  Import({fresh}, &response, true);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  EXPECT_EQ(response.imported_record(0).name(), "Nobody Has This");

  // A long name is shortened at a character to make room for the number.
  renamed.set_name(std::string(254, 'x') + "\xC3\xA9");
  ASSERT_TRUE(Oskavel::WriteSingleItemBytesToBuffer(&fresh, item.payload, item.kind->payload_type,
                                                    item.payload_version, &renamed));
  Import({fresh}, &response);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  Import({fresh}, &response, true);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  EXPECT_EQ(response.imported_record(0).name(), std::string(254, 'x') + " 2");
}
