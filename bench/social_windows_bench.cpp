// The people window's nearby refresh (SetNearby with its render) for 200 avatars, and the groups
// window's RenderList for 500 groups, in microseconds per call; each also with the layout that
// follows on the next frame.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rml_bench_support.h"
#include "grid/byte_builder.h"
#include "ui/groups_floater.h"
#include "ui/people_floater.h"

namespace {

// Times repeated refreshes of two windows that share one context, with their lists built before
// the timed loop. The constructor loads and shows both windows and runs one Update, so the first
// layout is not timed. Each benchmark body makes its own Screen; where its layout flag is set, the
// timed Update covers the whole context, both windows included. The windows are members of the
// derived struct, so they are destroyed before the base that provides the context.
struct Screen : rml_bench::DocumentScreen {
    std::unique_ptr<kt::ui::PeopleFloater> people;
    std::unique_ptr<kt::ui::GroupsFloater> groups;
    Screen() {
        people = std::make_unique<kt::ui::PeopleFloater>();
        groups = std::make_unique<kt::ui::GroupsFloater>();
        people->Load(context);
        groups->Load(context);
        people->Show();
        people->SelectTab(false);
        groups->Show();
        context->Update();
    }
};

std::vector<kt::ui::NearbyAvatar> Avatars(int count, float shift) {
    std::vector<kt::ui::NearbyAvatar> avatars;
    for (int i = 0; i < count; ++i) {
        kt::ui::NearbyAvatar a;
        a.localId = static_cast<uint32_t>(1000 + i);
        a.agentId = kt::test::NumberedId(static_cast<uint32_t>(i), 0xa0);
        a.name = "Resident " + std::to_string(i);
        // 37 shares no factor with 200, so 200 avatars get 200 different whole distances out of
        // order: 0, 37, 74 and so on, with i = 6 giving 222 % 200 = 22.
        a.distance = static_cast<float>((i * 37) % 200) + shift;
        avatars.push_back(a);
    }
    return avatars;
}

void Nearby200(benchmark::State& state, bool layout) {
    Screen screen;
    // Two lists whose distances differ, as consecutive refreshes do.
    const std::vector<kt::ui::NearbyAvatar> lists[] = {Avatars(200, 0.0f), Avatars(200, 0.5f)};
    int n = 0;
    for (auto _ : state) {
        // The first call takes lists[1], the next lists[0], so no call repeats the distances of
        // the one before.
        screen.people->SetNearby(lists[++n % 2]);
        if (layout) screen.context->Update();
    }
}
void SetNearby200(benchmark::State& state) { Nearby200(state, false); }
// A refresh while nobody moved.
void SetNearby200Unchanged(benchmark::State& state) {
    Screen screen;
    const std::vector<kt::ui::NearbyAvatar> list = Avatars(200, 0.0f);
    // Only the first call brings new data; the later ones pass an equal list.
    for (auto _ : state) screen.people->SetNearby(list);
}
BENCHMARK(SetNearby200Unchanged)->Unit(benchmark::kMicrosecond);
void SetNearby200WithLayout(benchmark::State& state) { Nearby200(state, true); }
BENCHMARK(SetNearby200)->Unit(benchmark::kMicrosecond);
BENCHMARK(SetNearby200WithLayout)->Unit(benchmark::kMicrosecond);

void Groups500(benchmark::State& state, bool layout) {
    Screen screen;
    std::vector<kt::GroupMembership> list;
    for (uint32_t i = 0; i < 500; ++i) {
        kt::GroupMembership g;
        g.groupId = kt::test::NumberedId(i, 0x60);
        // Distinct names in scrambled order: i = 1 gives "Group 419", i = 2 "Group 338".
        g.name = "Group " + std::to_string((i * 7919u) % 500u);
        // Every third group, from i = 0, has an empty title.
        g.title = i % 3 ? "Member" : "";
        list.push_back(g);
    }
    // Entry 17 is "Group 123", titled "Member".
    screen.groups->SetGroupsFromLogin(list, list[17].groupId, "");
    for (auto _ : state) {
        screen.groups->RenderList();
        if (layout) screen.context->Update();
    }
}
void RenderList500Groups(benchmark::State& state) { Groups500(state, false); }
void RenderList500GroupsWithLayout(benchmark::State& state) { Groups500(state, true); }
BENCHMARK(RenderList500Groups)->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderList500GroupsWithLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
