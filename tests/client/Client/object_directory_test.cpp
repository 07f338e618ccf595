// The client's object directory against the emulator: one object per id
// and path while held, lookups in one round trip, renames that rewrite the
// cached descendants' paths, replaced children forgotten, failed batches,
// and lookups and releases from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "API/Message/ObjectMessages.pb.h"
#include "Oskavel/Object/RemoteObject.h"
#include "support/remote_object_fixture.h"

namespace clienttest {
namespace {

using Oskavel::ObjectRef;

const std::string kTracksPath = "|Current Performance|Tracks";
const std::string kItems = "|vornalith|Set List|Items|";

class ObjectDirectoryTest : public RemoteObjectTest {
 protected:
  std::size_t Digests() { return emulator_->hooks().Requests("ObjectService", "GetDigest").size(); }
};

TEST_F(ObjectDirectoryTest, OneObjectPerIdAndPathWhileItIsHeld) {
  // The root, as the application's connection check looks it up.
  const ObjectRef root = client_->GetObjectByPath("|");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetFullPath(), "|");
  EXPECT_EQ(root->GetID(), IdOf("|"));
  EXPECT_GT(root->GetNumChildren(), 0);
  ClearLog();
  EXPECT_EQ(client_->GetObjectByPath("").get(), root.get());  // "" is the root's key
  EXPECT_EQ(client_->GetObjectByPath("|").get(), root.get());
  EXPECT_EQ(client_->GetObjectById(root->GetID()).get(), root.get());
  EXPECT_EQ(Digests(), 0u);

  ObjectRef select = client_->GetObjectByPath("|vornalith|Set List Select");
  ASSERT_TRUE(select);
  EXPECT_EQ(client_->GetObjectById(select->GetID()).get(), select.get());
  EXPECT_EQ(client_->GetObject("|vornalith|Set List Select").get(), select.get());  // by GetID, then the id
  EXPECT_EQ(Digests(), 1u);
  Oskavel::Object* first = select.get();

  // Once the last reference went and the "Client" thread ran a pass, a new
  // lookup makes a new object.
  select.reset();
  Sync();
  select = client_->GetObjectByPath("|vornalith|Set List Select");
  ASSERT_TRUE(select);
  EXPECT_EQ(Digests(), 2u);
  (void)first;

  // Nothing there, no id, no session: none.
  EXPECT_FALSE(client_->GetObjectByPath("|vornalith|Nothing"));
  EXPECT_FALSE(client_->GetObjectById(0));
  EXPECT_FALSE(client_->GetObjectById(987654321));
  client_->Disconnect();
  ClearLog();
  EXPECT_FALSE(client_->GetObjectByPath("|vornalith"));
  EXPECT_FALSE(client_->GetObjectById(root->GetID()));
  EXPECT_TRUE(emulator_->hooks().Requests().empty());
}

TEST_F(ObjectDirectoryTest, ManyPathsResolveInOneRoundTrip) {
  std::vector<std::string> paths;
  for (int i = 0; i < 64; ++i) paths.push_back(kItems + std::to_string(i));
  paths.push_back("|System Preferences|Audio|Master Tune");
  paths.push_back("|System Preferences|Audio|Transpose");
  paths.push_back(kItems + "5");  // asked twice
  paths.push_back("|vornalith|Nothing");
  paths.push_back("|vornalith|Set List Slot");
  const ObjectRef cached = Get("|vornalith|Set List Slot");
  ClearLog();

  std::vector<ObjectRef> out{cached};  // appended to
  ASSERT_TRUE(client_->GetMultipleObjects(paths, &out));
  ASSERT_EQ(out.size(), 1 + paths.size());
  // One request for the distinct paths not cached, in order; one for the
  // descriptors the objects need; no single digests.
  const auto batches = Sent<pm::GetMultipleDigestsRequest>("ObjectService", "GetMultipleDigests");
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].object_path_size(), 64 + 2 + 1);
  EXPECT_EQ(batches[0].object_path(64).path(), "|System Preferences|Audio|Master Tune");
  EXPECT_EQ(batches[0].object_path(66).path(), "|vornalith|Nothing");
  EXPECT_EQ(emulator_->hooks().Requests("ParameterDescriptorService", "GetMultipleDigests").size(), 1u);
  EXPECT_EQ(Digests(), 0u);
  EXPECT_EQ(emulator_->hooks().Requests("ParameterDescriptorService", "GetDigest").size(), 0u);

  for (std::size_t i = 0; i < paths.size(); ++i) {
    const ObjectRef& object = out[1 + i];
    if (paths[i] == "|vornalith|Nothing") {
      EXPECT_FALSE(object);
      continue;
    }
    ASSERT_TRUE(object) << paths[i];
    EXPECT_EQ(object->GetFullPath(), paths[i]);
    EXPECT_EQ(object->GetID(), IdOf(paths[i]));
    EXPECT_EQ(client_->GetObjectByPath(paths[i]).get(), object.get());  // entered in the directory
  }
  EXPECT_EQ(out[1 + 5].get(), out[1 + 66].get());
  EXPECT_EQ(out[1 + 68].get(), cached.get());
  EXPECT_EQ(out[1]->GetParameterDescriptor(), out[2]->GetParameterDescriptor());

  // All cached now: no request.
  ClearLog();
  std::vector<ObjectRef> again;
  ASSERT_TRUE(client_->GetMultipleObjects({paths[0], paths[64]}, &again));
  EXPECT_EQ(again[0].get(), out[1].get());
  EXPECT_TRUE(emulator_->hooks().Requests().empty());

  // One path: the element appended is the one that counts.
  std::vector<ObjectRef> one{cached};
  EXPECT_FALSE(client_->GetMultipleObjects({"|vornalith|Nothing"}, &one));
  ASSERT_EQ(one.size(), 2u);
  EXPECT_FALSE(one[1]);
}

TEST_F(ObjectDirectoryTest, ABatchThatFailsOrDoesNotMatchIsAFailure) {
  const std::vector<std::string> paths = {kItems + "1", kItems + "2", kItems + "3"};
  pm::GetMultipleDigestsResponse short_reply;
  *short_reply.add_digest() = pm::GetDigestResponse();
  short_reply.mutable_digest(0)->set_object_id(IdOf(kItems + "1"));
  short_reply.mutable_digest(0)->set_full_path(kItems + "1");
  Answer("ObjectService", "GetMultipleDigests", short_reply);
  std::vector<ObjectRef> out;
  EXPECT_FALSE(client_->GetMultipleObjects(paths, &out));
  ASSERT_EQ(out.size(), 3u);
  for (const auto& object : out) EXPECT_FALSE(object);

  Fail("ObjectService", "GetMultipleDigests");
  const ObjectRef cached = Get(kItems + "2");
  out.clear();
  EXPECT_FALSE(client_->GetMultipleObjects(paths, &out));
  EXPECT_FALSE(out[0]);
  EXPECT_EQ(out[1].get(), cached.get());  // what was cached is handed out all the same
  EXPECT_FALSE(out[2]);
  // Nothing of the failed batches was entered.
  Restore();
  ClearLog();
  EXPECT_TRUE(client_->GetObjectByPath(kItems + "1"));
  EXPECT_EQ(Digests(), 1u);
}

TEST_F(ObjectDirectoryTest, RenamesRewriteTheCachedDescendantsPaths) {
  // Tracks are named by their position: swapping two renames both.
  const ObjectRef volume0 = Get(kTracksPath + "|0|Volume");
  const ObjectRef volume1 = Get(kTracksPath + "|1|Volume");
  const ObjectRef tracks = Get(kTracksPath);
  tracks->RearrangeChildren({1, 0, 2, 3}, 2);
  Sync();
  EXPECT_EQ(volume0->GetFullPath(), kTracksPath + "|1|Volume");
  EXPECT_EQ(volume1->GetFullPath(), kTracksPath + "|0|Volume");
  EXPECT_EQ(client_->GetObjectByPath(kTracksPath + "|0|Volume").get(), volume1.get());
  EXPECT_EQ(client_->GetObjectByPath(kTracksPath + "|1|Volume").get(), volume0.get());

  // A rename further up reaches every cached descendant; the same name
  // changes nothing.
  const ObjectRef performance = Get("|Current Performance");
  const ObjectRef program = Get(kTracksPath + "|2|Program");
  pm::ServerPublishMessage renamed;
  renamed.set_object_id(performance->GetID());
  renamed.mutable_object_renamed()->set_name("Current Performance");
  Publish(renamed);
  Sync();
  EXPECT_EQ(program->GetFullPath(), kTracksPath + "|2|Program");
  renamed.mutable_object_renamed()->set_name("Live");
  Publish(renamed);
  Sync();
  EXPECT_EQ(performance->GetFullPath(), "|Live");
  EXPECT_STREQ(performance->GetName(), "Live");
  EXPECT_EQ(program->GetFullPath(), "|Live|Tracks|2|Program");
  EXPECT_EQ(volume1->GetFullPath(), "|Live|Tracks|0|Volume");
  EXPECT_EQ(tracks->GetFullPath(), "|Live|Tracks");
  ClearLog();
  EXPECT_EQ(client_->GetObjectByPath("|Live|Tracks|2|Program").get(), program.get());
  EXPECT_EQ(client_->GetObjectByPath("|Live").get(), performance.get());
  EXPECT_TRUE(emulator_->hooks().Requests().empty());
}

TEST_F(ObjectDirectoryTest, AReplacedChildsCachedDescendantsAreForgotten) {
  const ObjectRef tracks = Get(kTracksPath);
  const ObjectRef old_volume = Get(kTracksPath + "|1|Volume");
  const ObjectRef other_volume = Get(kTracksPath + "|2|Volume");
  ASSERT_EQ(emulator_->InitTrackOnPanel(1), pm::RESULT_OK);
  Sync();
  EXPECT_FALSE(old_volume->IsValid());
  const ObjectRef fresh = client_->GetObjectByPath(kTracksPath + "|1|Volume");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh.get(), old_volume.get());
  EXPECT_EQ(fresh->GetID(), IdOf(kTracksPath + "|1|Volume"));
  // The rest stays.
  EXPECT_EQ(client_->GetObjectByPath(kTracksPath).get(), tracks.get());
  EXPECT_EQ(client_->GetObjectByPath(kTracksPath + "|2|Volume").get(), other_volume.get());
  EXPECT_EQ(tracks->GetChild(1)->GetID(), IdOf(kTracksPath + "|1"));
}

TEST_F(ObjectDirectoryTest, LookupsAndReleasesOnManyThreadsNeverLoseAHeldObject) {
  std::vector<std::string> paths;
  for (int i = 0; i < 16; ++i) paths.push_back(kItems + std::to_string(i));
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  // The "Client" thread deletes released objects after every pass; keep it
  // passing often.
  std::thread pump([&] {
    while (!stop) client_->Checkpoint(1000);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 150; ++i) {
        const std::string& path = paths[random() % paths.size()];
        ObjectRef object = (i % 3 == 0) ? client_->GetObjectById(IdOf(path)) : client_->GetObjectByPath(path);
        if (!object || !object->IsValid() || object->GetFullPath() != path ||
            std::string(object->GetName()) != path.substr(path.rfind('|') + 1)) {
          ++failures;
        }
        if (i % 10 == 0) {
          std::vector<ObjectRef> batch;
          client_->GetMultipleObjects({paths[0], paths[7], path}, &batch);
          for (const auto& b : batch) {
            if (!b || !b->IsValid()) ++failures;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  stop = true;
  pump.join();
  EXPECT_EQ(failures, 0);
  // Whatever is left is one object per path.
  for (const auto& path : paths) {
    const ObjectRef a = client_->GetObjectByPath(path);
    EXPECT_EQ(client_->GetObjectById(IdOf(path)).get(), a.get()) << path;
  }
}

}  // namespace
}  // namespace clienttest
