// The geometry profiler's GPU read-back on lavapipe with the validation
// layer: the copy of a workload's screen positions, bit for bit, and the
// depth coverage of targets the test fills (a clear, a cleared rectangle and
// a triangle whose edge crosses pixels), single-sampled and with four
// samples, against the minimum and maximum the test works out from the
// standard sample locations. Every file is read by geometry_files.py
// (struct, zlib, numpy) against its event's checksum; the failures of the
// depth passes as one table.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fb_gpu_fixture.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "profiler_test_support.hpp"
#include "shader_file.hpp"
#include "writer_gate.hpp"
#include "xelu/frame/geometry_capture.hpp"
#include "xelu/frame/geometry_readback.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {
namespace {

namespace fs = std::filesystem;
using xelu_profiler_test::RecordingSession;

// A variable set while the object lives, the earlier value back afterwards.
class Variable {
public:
    // Reads the old value before changing anything, then sets the new one; a null value removes
    // the variable, which is how a test runs without it.
    Variable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied into a string because the pointer getenv returns may no longer hold once
            // setenv or unsetenv runs.
            saved_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that did not exist before is removed again and not left as an empty string, since
    // code that only checks for presence would tell the two apart.
    ~Variable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; the callers here pass
    // string literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// The same save and restore for the capture switches: the initialiser of saved_ reads them before
// the constructor body replaces them, so the destructor puts back what was there.
class Switched {
public:
    explicit Switched(GeometryCaptureDetail::Switches s) : saved_(GeometryCaptureDetail::switches()) {
        GeometryCaptureDetail::setSwitches(s);
    }
    ~Switched() { GeometryCaptureDetail::setSwitches(saved_); }

private:
    GeometryCaptureDetail::Switches saved_;
};

// Depth written into a target: everything 1.0, a cleared rectangle 0.5, a
// triangle 0.25 (drawn with an always-passing compare).
struct DepthScene {
    // Both are powers of two, and expectedRows, the viewport and the scissor all take them from
    // here, so the target has to be created with the same size.
    uint32_t width = 16;
    uint32_t height = 8;
    // Left, top, right, bottom with the far sides exclusive: columns 10 to 13 and rows 1 to 4. The
    // triangle reaches into it, so pixels with all three depths in play lie close together.
    vondo::RenderRect rectangle = {10, 1, 14, 5};
    std::array<std::array<float, 2>, 3> triangle = {{{1.8f, 0.97f}, {13.8f, 1.06f}, {3.81f, 7.71f}}};

    static constexpr float Clear = 1.0f;
    static constexpr float Rectangle = 0.5f;
    static constexpr float Triangle = 0.25f;

    // The depth at a sample position (pixels, from the top left).
    float at(float x, float y) const {
        // The cross product of the edge from a to b with the vector from a to the point; its sign
        // tells on which side of the edge the point lies.
        const auto edge = [&](int a, int b) {
            const auto& p = triangle[a];
            const auto& q = triangle[b];
            return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0]);
        };
        const float e0 = edge(0, 1), e1 = edge(1, 2), e2 = edge(2, 0);
        // Accepts either winding, matching the pipeline's lack of culling. A point exactly on an
        // edge gives 0 and counts as outside, whereas a rasteriser has its own tie rule, so a
        // changed triangle must keep the sample positions off its edges.
        if ((e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0)) {
            return Triangle;
        }
        // Reached only outside the triangle, because the triangle is drawn last and wins. The
        // centre of pixel (11, 1) lies in both shapes: the edges give about 5.5, 10.9 and 64.3,
        // all positive, so the depth is 0.25 and not 0.5.
        const bool inRectangle = x >= float(rectangle.left) && x < float(rectangle.right) &&
                                 y >= float(rectangle.top) && y < float(rectangle.bottom);
        return inRectangle ? Rectangle : Clear;
    }

    // The rows geometry_files.py prints: per pixel "min/max" over the
    // samples at the standard locations.
    std::string expectedRows(uint32_t samples) const {
        static const float one[1][2] = {{0.5f, 0.5f}};
        static const float four[4][2] = {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};
        // Comparing floats for equality works because all three depths are exact in binary and
        // pass through min and max unchanged. A fourth depth would need its own case here, or it
        // would print as 1.0.
        const auto text = [](float v) { return v == 0.25f ? "0.25" : (v == 0.5f ? "0.5" : "1.0"); };
        std::string rows;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Both start outside the range of the depths, so the first sample replaces them.
                float low = 2.0f, high = -1.0f;
                for (uint32_t s = 0; s < samples; ++s) {
                    const float* location = samples == 1 ? one[0] : four[s];
                    // Pixel (13, 1) shows why the sample count matters. Its centre misses the
                    // triangle but lies in the rectangle, giving 0.5/0.5; of the four samples the
                    // first, at (13.375, 1.125), is inside the triangle and the other three are
                    // not, giving 0.25/0.5.
                    const float d = at(float(x) + location[0], float(y) + location[1]);
                    low = std::min(low, d);
                    high = std::max(high, d);
                }
                rows += std::string(x == 0 ? "" : " ") + text(low) + "/" + text(high);
            }
            rows += "\n";
        }
        return rows;
    }
};

// Owns everything a recorded list refers to, so that it lives until the list has run. A test makes
// a workload and its targets first and then calls run, which records, submits and collects the
// events.
class GeometryReadbackGpu : public xelu_test::FramebufferGpuTest {
protected:
    void SetUp() override {
        // The coverage shaders are built only with the variable set when the
        // library is made.
        Variable coverage("XELU_PROFILE_GEOMETRY_COVERAGE", "1");
        // The guard is still alive during this call and ends with the function, so the test body
        // sees the variable's earlier value again.
        FramebufferGpuTest::SetUp();
    }

    // Goes from users to used: the read-back before the targets and workload it was recorded from,
    // framebuffers before pipelines, and the shader and layout last.
    void releaseTestObjects() override {
        readback.reset();
        targets.clear();
        workload.reset();
        framebuffers.clear();
        owned.clear();
        vertex.reset();
        layout.reset();
    }

    // The pointer returned is borrowed and holds until targets is cleared; adding more targets
    // does not move the earlier ones, as each has its own allocation.
    RenderTarget* depthTarget(uint32_t width, uint32_t height, uint32_t samples, bool texture = true) {
        vondo::RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        targets.push_back(std::make_unique<RenderTarget>(0x1000, Framebuffer::Type::Depth, multisampling, false));
        RenderTarget* target = targets.back().get();
        if (texture) {
            target->setupDepth(worker.get(), width, height);
        } else {
            // Gives the target a size but no image, so a case can ask for a size that is to be
            // refused without allocating it. Such a target must not be given a scene, as drawScene
            // uses the texture.
            target->width = width;
            target->height = height;
        }
        return target;
    }

    // Writes the scene's depth into the target, recorded into the open list.
    void drawScene(RenderTarget* target, const DepthScene& scene) {
        vondo::RenderCommandList* list = worker->commandList.get();
        // The sample count is part of a pipeline, so one is made for each count on first use and
        // then reused; the layout and the vertex shader are shared between them.
        if (pipelines[target->multisampling.sampleCount] == nullptr) {
            if (layout == nullptr) {
                vondo::RenderPipelineLayoutBuilder builder;
                builder.begin();
                // 48 bytes are the twelve floats of corners below: three vertices of four
                // components.
                builder.addPushConstant(0, 0, 0, 48, vondo::RenderShaderStageFlag::VERTEX);
                builder.end();
                layout = builder.create(device.get());
                const std::vector<char> code = vondo::testing::loadShader("depth_triangle.vert");
                vertex = device->createShader(code.data(), code.size(), "main", vondo::RenderShaderFormat::SPIRV);
            }
            vondo::RenderGraphicsPipelineDesc desc;
            desc.pipelineLayout = layout.get();
            desc.vertexShader = vertex.get();
            desc.depthEnabled = true;
            desc.depthWriteEnabled = true;
            // With this compare the order of recording alone decides the result, so the triangle
            // replaces both the clear and the rectangle, as DepthScene::at assumes.
            desc.depthFunction = vondo::RenderComparisonFunction::ALWAYS;
            desc.depthTargetFormat = RenderTarget::depthBufferFormat();
            desc.multisampling = target->multisampling;
            desc.cullMode = vondo::RenderCullMode::NONE;
            owned.push_back(device->createGraphicsPipeline(desc));
            pipelines[target->multisampling.sampleCount] = owned.back().get();
        }
        vondo::RenderFramebufferDesc framebufferDesc;
        framebufferDesc.depthAttachment = target->texture.get();
        // Kept in the fixture and not in a local, because the list still refers to the framebuffer
        // when it is executed, after this function has returned.
        framebuffers.push_back(device->createFramebuffer(framebufferDesc));

        // The clears and the draw need the image in the layout for depth writes, and run later
        // names that same layout to the depth passes.
        const vondo::RenderTextureBarrier writable{target->texture.get(), vondo::RenderTextureLayout::DEPTH_WRITE};
        list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, &writable, 1);
        list->setFramebuffer(framebuffers.back().get());
        // The full clear has to come before the rectangle's, or it would wipe it out.
        list->clearDepthStencil(true, false, DepthScene::Clear, 0);
        list->clearDepthStencil(true, false, DepthScene::Rectangle, 0, &scene.rectangle, 1);
        // The depth range from 0 to 1 passes the triangle's 0.25 through unchanged.
        const vondo::RenderViewport viewport = {0.0f, 0.0f, float(scene.width), float(scene.height), 0.0f, 1.0f};
        const vondo::RenderRect scissor = {0, 0, int32_t(scene.width), int32_t(scene.height)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        list->setPipeline(pipelines[target->multisampling.sampleCount]);
        list->setGraphicsPipelineLayout(layout.get());
        float corners[12];
        for (int i = 0; i < 3; ++i) {
            // Turns pixels into clip space from -1 to 1. The first corner, (1.8, 0.97) in a 16 by
            // 8 target, becomes -0.775 and -0.7575.
            corners[4 * i] = scene.triangle[i][0] / float(scene.width) * 2.0f - 1.0f;
            corners[4 * i + 1] = scene.triangle[i][1] / float(scene.height) * 2.0f - 1.0f;
            corners[4 * i + 2] = DepthScene::Triangle;
            // With w at 1 the perspective divide leaves position and depth as they are.
            corners[4 * i + 3] = 1.0f;
        }
        list->setGraphicsPushConstants(0, corners);
        list->drawInstanced(3, 1, 0, 0);
    }

    // A workload of the given screen positions, in its output buffer.
    void positionsWorkload(uint64_t id, const std::vector<uint32_t>& words) {
        // Takes raw words, four to a vertex, so that a test can choose exact bit patterns. The
        // vertex count is the number of words divided by four; with no words the workload has no
        // vertices and no screen position buffer is made.
        workload = std::make_unique<Workload>();
        workload->submittedId = id;
        workload->drawData.vertexWorldIndices.assign(words.size() / 4, 0);
        if (words.empty()) {
            return;
        }
        const uint64_t size = words.size() * 4;
        ComputedBuffer& screen = workload->outputBuffers.buffers[OutputBuffers::ScreenPositions];
        screen.buffer =
            device->createBuffer(vondo::RenderBufferDesc::DefaultBuffer(size, vondo::RenderBufferFlag::STORAGE));
        screen.allocatedSize = size;
        // A local, destroyed on return, so the copy that reads from it has to be finished when
        // submit comes back.
        auto upload = device->createBuffer(vondo::RenderBufferDesc::UploadBuffer(size));
        std::memcpy(upload->map(), words.data(), size);
        upload->unmap();
        begin();
        const vondo::RenderBufferBarrier destination{screen.buffer.get(), 2};
        worker->commandList->barriers(vondo::RenderBarrierStage::COPY, &destination, 1, nullptr, 0);
        worker->commandList->copyBufferRegion(vondo::RenderBufferReference(screen.buffer.get()),
                                              vondo::RenderBufferReference(upload.get()), size);
        submit();
    }

    // One capture's GPU side as the render thread runs it: the positions
    // copy, the depth passes, the list executed and waited for, the files.
    // Requests that find the attachment writer's lock busy are refused, so
    // the writer is held at a first file of the group (one of its ten) while
    // the read-back queues its own.
    struct Pass {
        // The target is borrowed from the fixture. The index is the framebuffer pair number that
        // ends up in file names and events, not a position in the list, so gaps are allowed.
        // Without a scene the target's content is left as it is.
        RenderTarget* target;
        uint32_t index;
        std::optional<DepthScene> scene;
    };
    // Needs workload to be set and each textured target to be in the depth write layout, either
    // through its scene or by the caller. Returns only the events recorded from the read-back
    // onwards.
    std::vector<Event> run(RecordingSession& session, uint64_t output, const std::vector<Pass>& passes) {
        if (readback == nullptr) {
            readback = std::make_unique<GeometryReadback>();
        }
        const uint64_t group = PerformanceProfiler::beginAttachmentGroup(workload->submittedId, output);
        EXPECT_NE(group, 0u);
        xelu_profiler_test::WriterGate gate;
        EXPECT_TRUE(PerformanceProfiler::writeAttachment(".held", "h", 1, "Test.Held", 0, 0, 0, group));
        // Waits until the writer is really inside the held file; queueing before that could still
        // meet the busy lock.
        EXPECT_TRUE(gate.waitHeld()) << "the attachment writer never began its first file";
        (void)session.take();
        begin();
        // The scenes go into the same list ahead of the read-back, so the depth passes read
        // finished content.
        for (const Pass& pass : passes) {
            if (pass.scene) {
                drawScene(pass.target, *pass.scene);
            }
        }
        // The group is set before the positions copy is recorded and the identifying fields after
        // it; by the time the depth passes are recorded, all of them are filled in.
        readback->group = group;
        readback->good = true;
        recordGeometryReadback(worker.get(), *workload, *readback);
        readback->workloadId = workload->submittedId;
        readback->output = output;
        readback->vertexCount = uint32_t(workload->drawData.vertexWorldIndices.size());
        readback->armed = true;
        for (const Pass& pass : passes) {
            recordGeometryDepth(worker.get(), pass.target, library, pass.index, *readback,
                                vondo::RenderTextureLayout::DEPTH_WRITE);
        }
        submit();
        // Order matters from here on. The files are queued once the GPU has finished and while the
        // writer is still held; only then is the gate opened, because draining waits for files the
        // held writer could not get to. The events are taken last, so they include the writer's.
        finishGeometryReadback(*readback);
        gate.release();
        PerformanceProfiler::drainAttachments();
        return session.take();
    }

    // Rebuilds the file name from the event: workload 4096, output 17 in the high half of
    // argument0 and pair 3 in the low half give run.json.depth-4096-17-3.f32.
    std::string readDepth(RecordingSession& session, const Event& content, uint32_t width, uint32_t height) {
        const std::string file =
            (session.folder() / "run.json").string() + ".depth-" + std::to_string(content.correlation_id) + "-" +
            std::to_string(content.argument0 >> 32) + "-" + std::to_string(content.argument0 & 0xFFFF'FFFFu) + ".f32";
        // Error output is folded into the returned text, so a failing script shows its message in
        // the test's comparison. argument1 is passed whole; its low half is the sample count.
        return jorvo_test::command_output(JORVO_TEST_PYTHON " " XELU_GEOMETRY_FILES " depth '" + file + "' " +
                                          std::to_string(content.argument1) + " " + std::to_string(width) + " " +
                                          std::to_string(height) + " 2>&1");
    }

    // Made by the first run and reused by later ones until a test resets it.
    std::unique_ptr<GeometryReadback> readback;
    std::unique_ptr<Workload> workload;
    std::vector<std::unique_ptr<RenderTarget>> targets;
    std::vector<std::unique_ptr<vondo::RenderFramebuffer>> framebuffers;
    std::unique_ptr<vondo::RenderPipelineLayout> layout;
    std::unique_ptr<vondo::RenderShader> vertex;
    std::vector<std::unique_ptr<vondo::RenderPipeline>> owned;
    // Indexed by sample count, with 8 as the highest index. The entries borrow from owned and are
    // valid only as long as it is.
    vondo::RenderPipeline* pipelines[9] = {};
};

// Keeps the order of recording. The pointers lead into the vector passed in, so it has to outlive
// the result; a temporary would leave them dangling.
std::vector<const Event*> named(const std::vector<Event>& events, const std::string& name) {
    std::vector<const Event*> found;
    for (const Event& e : events) {
        if (name == e.name) {
            found.push_back(&e);
        }
    }
    return found;
}

// The positions copy equals the output buffer bit for bit; the coverage of
// a single-sampled and a four-sample target equals the minimum and maximum
// the scene gives at the sample locations, exactly; the group completes.
TEST_F(GeometryReadbackGpu, PositionsAndDepthCoverage) {
    // Declared before the session and therefore destroyed after it, so the switches and the
    // variable stay in force until the session has ended.
    Switched switched({true, true, true, 1});
    Variable output("XELU_PROFILE_OUTPUT", "set");
    RecordingSession session;
    // Three vertices with patterns that a copy through float arithmetic or an equality check could
    // alter or miss: a negative zero, a NaN with payload bits, and the neighbours of 1 and -1.
    const std::vector<uint32_t> words = {std::bit_cast<uint32_t>(12.5f),
                                         std::bit_cast<uint32_t>(-3.25f),
                                         std::bit_cast<uint32_t>(0.75f),
                                         std::bit_cast<uint32_t>(2.0f),
                                         std::bit_cast<uint32_t>(-0.0f),
                                         0x7FC0'1234u,
                                         std::bit_cast<uint32_t>(1e-30f),
                                         std::bit_cast<uint32_t>(1.0f),
                                         0x3F80'0001u,
                                         0xBF7F'FFFFu,
                                         std::bit_cast<uint32_t>(320.0f),
                                         std::bit_cast<uint32_t>(-1.0f)};
    positionsWorkload(4096, words);
    const DepthScene scene;
    RenderTarget* single = depthTarget(scene.width, scene.height, 1);
    RenderTarget* four = depthTarget(scene.width, scene.height, 4);
    // Pairs 0 and 3, so that a pair number taken from the position in the list would show up as 1.
    const std::vector<Event> events = run(session, 17, {{single, 0, scene}, {four, 3, scene}});

    const std::vector<const Event*> binary = named(events, "Geometry.BinaryGPU");
    ASSERT_EQ(binary.size(), 1u);
    std::istringstream read(jorvo_test::command_output(
        JORVO_TEST_PYTHON " " XELU_GEOMETRY_FILES " records '" + (session.folder() / "run.json").string() +
        ".geometry-gpu-4096-17.bin' " + std::to_string(binary[0]->argument1) + " --dump 2>&1"));
    std::string summary;
    std::getline(read, summary);
    // Three vertices give six records, because each is split into an xy record of kind 22 and a zw
    // record of kind 23.
    EXPECT_EQ(summary, "workload 4096 output 17 count 6 kinds 22:3,23:3 crc ok");
    for (uint32_t j = 0; j < 3; ++j) {
        for (uint32_t half = 0; half < 2; ++half) {
            uint64_t kind = 0, key = 0, value = 0;
            ASSERT_TRUE(read >> kind >> key >> value);
            EXPECT_EQ(kind, 22u + half);
            // The output number sits above the vertex number: vertex 2 of output 17 has the key
            // 73014444034.
            EXPECT_EQ(key, (17ull << 32) | j);
            // The first component is in the high half. Vertex 0 holds 12.5 and -3.25, so its xy
            // value is 0x41480000C0500000. Comparing integers keeps the NaN and the negative zero
            // significant.
            EXPECT_EQ(value, (uint64_t(words[4 * j + 2 * half]) << 32) | words[4 * j + 2 * half + 1])
                << "vertex " << j << (half == 0 ? " xy" : " zw");
        }
    }

    const std::vector<const Event*> contents = named(events, "Geometry.DepthContent");
    const std::vector<const Event*> shapes = named(events, "Geometry.DepthShape");
    ASSERT_EQ(contents.size(), 2u);
    ASSERT_EQ(shapes.size(), 2u);
    const uint32_t samples[2] = {1, 4};
    const uint32_t indices[2] = {0, 3};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(samples[i] == 1 ? "single-sampled" : "four samples");
        EXPECT_EQ(contents[i]->correlation_id, 4096u);
        EXPECT_EQ(contents[i]->argument0, (17ull << 32) | indices[i]);
        EXPECT_EQ(contents[i]->argument1 & 0xFFFF'FFFFu, samples[i]);
        EXPECT_EQ(shapes[i]->argument0, (17ull << 32) | indices[i]);
        EXPECT_EQ(shapes[i]->argument1, (uint64_t(scene.width) << 32) | scene.height);
        // Compares the script's whole output, heading and all eight rows, so a checksum failure, a
        // missing row or a single wrong pixel fails it.
        EXPECT_EQ(readDepth(session, *contents[i], scene.width, scene.height),
                  "samples " + std::to_string(samples[i]) + " adler ok\n" + scene.expectedRows(samples[i]));
    }
    EXPECT_TRUE(named(events, "Geometry.InvalidDepth").empty());
    ASSERT_EQ(named(events, "Geometry.GPUEnd").size(), 1u);
    EXPECT_EQ(named(events, "Geometry.GPUEnd")[0]->argument1, 3u);
    ASSERT_EQ(named(events, "Geometry.AttachmentGroup").size(), 1u);
    EXPECT_EQ(named(events, "Geometry.AttachmentGroup")[0]->argument1, 1u) << "completed";
    // Finishing leaves the object disarmed and without a group, so it can be armed for another
    // output.
    EXPECT_FALSE(readback->armed);
    EXPECT_EQ(readback->group, 0u);
}

// The depth passes' failures, each clearing the group's success: a ninth
// pass, the largest target and one row more, the budget, no output
// variable; the names follow the pair numbers, gaps and all.
TEST_F(GeometryReadbackGpu, DepthPassesThatFail) {
    struct Case {
        const char* label;
        std::vector<std::array<uint32_t, 4>> passes; // index, width, height, with a texture
        bool output;
        std::vector<uint32_t> written;                      // pair numbers of the files
        // The reasons the table expects are 1 for a ninth pass or too large a target, 3 for a
        // missing output variable and 4 for the budget.
        std::vector<std::pair<uint32_t, uint64_t>> invalid; // pair number, reason
    };
    // In the budget case the 2048 by 2048 target is accepted by itself but leaves too little for
    // even an 8 by 8 one. In the size case the second target has no texture, so it has to be
    // refused by its size before the texture is used.
    const Case cases[] = {
        {"nine passes",
         {{0, 8, 8, 1},
          {1, 8, 8, 1},
          {2, 8, 8, 1},
          {3, 8, 8, 1},
          {4, 8, 8, 1},
          {5, 8, 8, 1},
          {6, 8, 8, 1},
          {7, 8, 8, 1},
          {8, 8, 8, 1}},
         true,
         {0, 1, 2, 3, 4, 5, 6, 7},
         {{8, 1}}},
        {"2048 x 2048 and 2049 x 2048", {{0, 2048, 2048, 1}, {1, 2049, 2048, 0}}, true, {0}, {{1, 1}}},
        {"over the budget", {{0, 2048, 2048, 1}, {4, 8, 8, 1}}, true, {0}, {{4, 4}}},
        {"no output variable", {{0, 8, 8, 1}, {2, 8, 8, 1}}, false, {}, {{0, 3}, {2, 3}}},
        {"numbered by pair", {{0, 8, 8, 1}, {2, 8, 8, 1}, {5, 8, 8, 1}}, true, {0, 2, 5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Switched switched({true, true, true, 1});
        Variable output("XELU_PROFILE_OUTPUT", c.output ? "set" : nullptr);
        RecordingSession session;
        // No vertices, so the outcome of the group rests on the depth passes.
        positionsWorkload(64, {});
        // A fresh read-back for each case, as passes and memory used by the case before would
        // count against the limits under test. It goes before the targets it was recorded from.
        readback.reset();
        targets.clear();
        std::vector<Pass> passes;
        for (const auto& [index, width, height, texture] : c.passes) {
            RenderTarget* target = depthTarget(width, height, 1, texture != 0);
            passes.push_back({target, index, std::nullopt});
            // Without a scene nothing else moves the image into the layout that run names, so it
            // is done here in a submission of its own. The content stays undefined, which is fine
            // because only file names and reasons are checked.
            if (texture != 0) {
                begin();
                const vondo::RenderTextureBarrier writable{target->texture.get(),
                                                           vondo::RenderTextureLayout::DEPTH_WRITE};
                worker->commandList->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, &writable, 1);
                submit();
            }
        }
        const std::vector<Event> events = run(session, 9, passes);
        std::vector<uint32_t> written;
        for (const Event* e : named(events, "Geometry.DepthContent")) {
            // The cast keeps the low half of argument0, the pair number, and drops the output
            // number above it.
            written.push_back(uint32_t(e->argument0));
            EXPECT_TRUE(fs::exists((session.folder() / "run.json").string() + ".depth-64-9-" +
                                   std::to_string(uint32_t(e->argument0)) + ".f32"));
        }
        // Compares the order as well, so the files have to be reported in the order of the passes.
        EXPECT_EQ(written, c.written);
        std::vector<std::pair<uint32_t, uint64_t>> invalid;
        for (const Event* e : named(events, "Geometry.InvalidDepth")) {
            EXPECT_EQ(e->correlation_id, 64u);
            EXPECT_EQ(e->argument0 >> 32, 9u);
            invalid.emplace_back(uint32_t(e->argument0), e->argument1);
        }
        EXPECT_EQ(invalid, c.invalid);
        ASSERT_EQ(named(events, "Geometry.AttachmentGroup").size(), 1u);
        // A single refused pass is enough to fail the group, even when files of other passes were
        // written.
        EXPECT_EQ(named(events, "Geometry.AttachmentGroup")[0]->argument1, c.invalid.empty() ? 1u : 0u);
        EXPECT_LE(readback->heldBytes(), GeometryReadback::MemoryBudget);
    }
}

} // namespace
} // namespace XELU
