// The developer overlay's host: Dear ImGui's context with its SDL2 platform
// back end on the game window and its Vulkan renderer back end on the
// renderer's device. The Vulkan back end is built by us without Vulkan's
// prototypes (the render API's loader owns those names) and gets its entry
// points through vkGetInstanceProcAddr on the render interface's instance.
#include "xelu/debugger/inspector.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <SDL.h>

#include "vondo/vulkan/vulkan_render.hpp"

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_vulkan.h>

namespace XELU {

namespace {

void checkVulkanResult(VkResult result) {
    if (result != VK_SUCCESS) {
        std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", unsigned(result));
    }
}

PFN_vkVoidFunction loadVulkanFunction(const char* name, void* instance) {
    return vkGetInstanceProcAddr(static_cast<VkInstance>(instance), name);
}

} // namespace

struct VulkanContext {
    VkDevice device = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;

    VulkanContext() = default;
    VulkanContext(const VulkanContext&) = delete;
    VulkanContext& operator=(const VulkanContext&) = delete;
    ~VulkanContext() {
        if (renderPass != VK_NULL_HANDLE) {
            vkDestroyRenderPass(device, renderPass, nullptr);
        }
        if (descriptorPool != VK_NULL_HANDLE) {
            vkDestroyDescriptorPool(device, descriptorPool, nullptr);
        }
    }
};

std::string Inspector::iniPath;

Inspector::Inspector(vondo::RenderDevice* device, const vondo::RenderSwapChain* swapChain, GraphicsAPI graphicsAPI,
                     SDL_Window* window)
        : device(device), swapChain(swapChain), graphicsAPI(graphicsAPI), window(window) {
    IMGUI_CHECKVERSION();
    // Its own font atlas; with no fonts added Dear ImGui uses its built-in one.
    context = ImGui::CreateContext(nullptr);
    ImGui::SetCurrentContext(context);
    ImGui::StyleColorsDark();

    if (window != nullptr) {
        ImGui_ImplSDL2_InitForVulkan(window);
    }

    if (usesVulkan()) {
        auto* vulkanDevice = static_cast<vondo::VulkanDevice*>(device);
        const auto* vulkanSwapChain = static_cast<const vondo::VulkanSwapChain*>(swapChain);
        VkInstance instance = vulkanDevice->renderInterface->instance;
        ImGui_ImplVulkan_LoadFunctions(&loadVulkanFunction, instance);

        vulkanContext = std::make_unique<VulkanContext>();
        vulkanContext->device = vulkanDevice->device;
        const VkFormat format = vulkanSwapChain->pickedSurfaceFormat.format;
        vulkanContext->renderPass = vondo::VulkanGraphicsPipeline::createRenderPass(
            vulkanDevice, &format, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
        vulkanContext->descriptorPool = vondo::VulkanDescriptorSet::createDescriptorPool(
            vulkanDevice, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}, false);

        ImGui_ImplVulkan_InitInfo info = {};
        info.Instance = instance;
        info.PhysicalDevice = vulkanDevice->physicalDevice;
        info.Device = vulkanDevice->device;
        info.QueueFamily = vulkanSwapChain->commandQueue->familyIndex;
        info.Queue = vulkanSwapChain->commandQueue->queue->nativeQueue;
        info.PipelineCache = VK_NULL_HANDLE;
        info.DescriptorPool = vulkanContext->descriptorPool;
        info.Subpass = 0;
        info.MinImageCount = 2;
        info.ImageCount = 2;
        info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
        info.Allocator = nullptr;
        info.CheckVkResultFn = &checkVulkanResult;
        ImGui_ImplVulkan_Init(&info, vulkanContext->renderPass);
        uploadFonts();
    } else {
        // Frames need a built atlas even when nothing draws them.
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    if (window == nullptr) {
        ImGui::GetIO().DisplaySize = ImVec2(0.0f, 0.0f);
    }
}

Inspector::~Inspector() {
    ImGui::SetCurrentContext(context);
    if (usesVulkan()) {
        ImGui_ImplVulkan_Shutdown();
        vulkanContext.reset();
    }
    if (window != nullptr) {
        ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext(context);
}

bool Inspector::usesVulkan() const { return graphicsAPI == GraphicsAPI::Vulkan; }

// The font atlas goes to the GPU once, through a list of our own outside any
// render pass on the swap chain's queue (under that queue's submission
// lock), executed and waited for before the overlay is handed out.
void Inspector::uploadFonts() {
    vondo::RenderCommandQueue* queue = static_cast<const vondo::VulkanSwapChain*>(swapChain)->commandQueue;
    std::unique_ptr<vondo::RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<vondo::RenderCommandFence> fence = device->createCommandFence();
    list->begin();
    ImGui_ImplVulkan_CreateFontsTexture(static_cast<vondo::VulkanCommandList*>(list.get())->vk);
    list->end();
    const vondo::RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    ImGui_ImplVulkan_DestroyFontUploadObjects();
}

void Inspector::setIniPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    iniPath.assign(text.begin(), text.end());
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().IniFilename = iniPath.c_str();
}

void Inspector::newFrame(RenderWorker*) {
    frameMutex.lock();
    ImGui::SetCurrentContext(context);
    downSinceFrame.clear();
    if (window != nullptr) {
        ImGui_ImplSDL2_NewFrame();
        // Only while the back end found the pointer in the window.
        ImGuiIO& io = ImGui::GetIO();
        if (pointerKnown && ImGui::IsMousePosValid(&io.MousePos)) {
            io.MousePos = ImVec2(pointerX, pointerY);
        }
    }
    if (usesVulkan()) {
        ImGui_ImplVulkan_NewFrame();
    }
    ImGui::NewFrame();
}

void Inspector::endFrame() {
    ImGui::SetCurrentContext(context);
    ImGui::Render();
    for (const int scancode : heldReleases) {
        SDL_Event release{};
        release.type = SDL_KEYUP;
        release.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
        ImGui_ImplSDL2_ProcessEvent(&release);
    }
    heldReleases.clear();
    frameMutex.unlock();
}

void Inspector::draw(vondo::RenderCommandList* commandList) {
    std::lock_guard<std::mutex> lock(frameMutex);
    ImGui::SetCurrentContext(context);
    ImDrawData* drawData = ImGui::GetDrawData();
    if ((drawData == nullptr) || !usesVulkan()) {
        return;
    }
    auto* list = static_cast<vondo::VulkanCommandList*>(commandList);
    // The list's framebuffer pass starts when something first draws in it.
    list->checkActiveRenderPass();
    ImGui_ImplVulkan_RenderDrawData(drawData, list->vk);
}

bool Inspector::handleSdlEvent(SDL_Event* event) {
    if (window == nullptr) {
        return false;
    }
    ImGui::SetCurrentContext(context);
    const uint32_t windowId = SDL_GetWindowID(window);
    if ((event->type == SDL_MOUSEMOTION) && (event->motion.windowID == windowId)) {
        pointerKnown = true;
        pointerX = float(event->motion.x);
        pointerY = float(event->motion.y);
    } else if (((event->type == SDL_MOUSEBUTTONDOWN) || (event->type == SDL_MOUSEBUTTONUP)) &&
               (event->button.windowID == windowId)) {
        pointerKnown = true;
        pointerX = float(event->button.x);
        pointerY = float(event->button.y);
    } else if ((event->type == SDL_WINDOWEVENT) && (event->window.windowID == windowId) &&
               (event->window.event == SDL_WINDOWEVENT_LEAVE)) {
        pointerKnown = false;
    }
    // A key released before any frame saw it down is released when the
    // next frame ends: that frame sees the press (a tap on a slow frame).
    if ((event->type == SDL_KEYDOWN) || (event->type == SDL_KEYUP)) {
        const int scancode = int(event->key.keysym.scancode);
        const auto held = std::find(heldReleases.begin(), heldReleases.end(), scancode);
        if (event->type == SDL_KEYDOWN) {
            if (held != heldReleases.end()) {
                heldReleases.erase(held);
            }
            downSinceFrame.push_back(scancode);
        } else if (std::find(downSinceFrame.begin(), downSinceFrame.end(), scancode) != downSinceFrame.end()) {
            if (held == heldReleases.end()) {
                heldReleases.push_back(scancode);
            }
            return ImGui::GetIO().WantCaptureKeyboard;
        }
    }
    // This back end polls the pointer's position and buttons instead of
    // reading motion and release events; they are still the mouse's when the
    // overlay wants it.
    const bool handled =
        ImGui_ImplSDL2_ProcessEvent(event) || (event->type == SDL_MOUSEMOTION) || (event->type == SDL_MOUSEBUTTONUP);
    if (!handled) {
        return false;
    }
    const ImGuiIO& io = ImGui::GetIO();
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return io.WantCaptureKeyboard;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: return io.WantCaptureMouse;
    default: return false;
    }
}

} // namespace XELU
