#pragma once

#include <vulkan/vulkan.h>

#include "render/font_atlas.h"
#include "render/mesh_pipelines.h"
#include "render/scene_environment.h"
#include "render/shadow_map.h"
#include "render/skinned_pipelines.h"
#include "render/sky_pipeline.h"
#include "render/text_pipeline.h"
#include "render/texture.h"
#include "render/voice_orb_pipeline.h"

namespace kt::render::testing {

// Every pipeline a frame draws with, made the way the viewer's start-up makes them, in its order,
// from the files in the working directory's Shaders folder ("Shaders/terrain.vert.spv", ...):
// the shadow map, the scene environment, the terrain pipeline with the main render pass, the
// sky, object and heads-up-display pipelines, the skinned and rigged pipelines, the shadow
// pipelines (with both bone layouts), the font atlas ("UI/Fonts/DejaVuSans.ttf") with the text
// pipeline, the edit-handle, voice-orb, water and selection-outline pipelines, and a flat
// water normal map written into the water set. Destroy releases them in reverse order.
//
// The uniform ring is not part of the set: the caller owns it (the renderer's, or one of its
// own) and passes its set layout to Create; the ring must outlive the set's pipelines.
//
// Unlike start-up, which carries on without the optional pipelines, Create fails at the first
// piece that cannot be made (each piece logs its own line); what was made stays for Destroy.
struct PipelineSet {
    ShadowMap shadowMap;
    SceneEnvironment environment;
    Pipeline terrain;  // owns the main render pass
    SkyPipeline sky;
    AvatarPipeline objects;
    AvatarPipeline hud;
    SkinnedAvatarPipeline skinned;
    RiggedAttachmentPipeline rigged;
    FontAtlas font;
    TextPipeline text;
    GizmoPipeline gizmo;
    VoiceOrbPipeline voiceOrbs;
    WaterPipeline water;
    SelectionHighlightPipeline selection;
    Texture waterNormal;

    bool Create(VulkanContext& ctx, VkFormat colorFormat, VkFormat depthFormat,
                VkDescriptorSetLayout uniformRingLayout);
    VkRenderPass RenderPass() const { return terrain.renderPass; }
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render::testing
