/*
 * Builds the GStreamer pieces of the voice connection: library start-up, the outgoing Opus chain
 * into webrtcbin, and a decoding chain for an incoming pad. EnsureGstreamer has to succeed before
 * the other functions are used. Both branch builders hand their elements to the pipeline, so after
 * a failed link these stay in the bin and go away with it. Both directions use 48 kHz mono float
 * samples at the raw end.
 */
#include "media/voice_pipeline.h"

#include <nice/agent.h>

#include <iostream>
#include <mutex>

namespace kt::voice {

bool EnsureGstreamer() {
    static std::once_flag once;
    static bool ready = false;
    // The first call decides for the whole process: a failed init is not retried, and later calls
    // return the same result.
    std::call_once(once, [] {
        GError* error = nullptr;
        ready = gst_init_check(nullptr, nullptr, &error) != FALSE;
        if (error) {
            std::cout << "[Voice] GStreamer init failed: " << error->message << "\n";
            g_error_free(error);
        }
    });
    return ready;
}

GstElement* MakeVoiceElement(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element) std::cout << "[Voice] GStreamer element missing: " << factory << "\n";
    return element;
}

// Adding even one local address makes libnice gather on the listed ones only, so this has to run
// before gathering starts. Text that is not a numeric IP address is skipped; if none parses, there
// is no restriction.
void RestrictIceAddresses(GstElement* webrtc, const std::vector<std::string>& addresses) {
    if (addresses.empty()) return;
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) return;
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        for (const std::string& text : addresses) {
            NiceAddress address;
            nice_address_init(&address);
            if (nice_address_set_from_string(&address, text.c_str())) {
                nice_agent_add_local_address(agent, &address);
            }
        }
        g_object_unref(agent);
    }
    g_object_unref(ice);
}

GstCaps* OpusRtpCaps() {
    return gst_caps_from_string(
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000");
}

GstCaps* VoiceRawCaps() {
    return gst_caps_from_string(
        "audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved");
}

bool AddSendBranch(GstElement* pipeline, GstElement* upstream, GstElement* webrtc) {
    GstElement* convert = MakeVoiceElement("audioconvert");
    GstElement* resample = MakeVoiceElement("audioresample");
    GstElement* encoder = MakeVoiceElement("opusenc");
    GstElement* payloader = MakeVoiceElement("rtpopuspay");
    if (!convert || !resample || !encoder || !payloader) {
        // No bin owns these elements yet, so they must be released by hand.
        for (GstElement* e : {convert, resample, encoder, payloader}) {
            if (e) gst_object_unref(e);
        }
        return false;
    }
    // Must equal the payload number in OpusRtpCaps, or the packets would not match the negotiated
    // codec.
    g_object_set(payloader, "pt", 111u, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), convert, resample, encoder, payloader, nullptr);
    bool linked =
        gst_element_link_many(upstream, convert, resample, encoder, payloader, nullptr) != FALSE;
    // Requesting the pad makes webrtcbin create the transceiver that is configured below.
    GstPad* sinkPad = gst_element_request_pad_simple(webrtc, "sink_%u");
    GstPad* payPad = gst_element_get_static_pad(payloader, "src");
    linked = linked && sinkPad && gst_pad_link(payPad, sinkPad) == GST_PAD_LINK_OK;
    if (sinkPad) {
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            GstCaps* rtp = OpusRtpCaps();
            // Sendrecv lets the same m-line carry the incoming audio too.
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                         "codec-preferences", rtp, nullptr);
            gst_caps_unref(rtp);
            gst_object_unref(transceiver);
        }
        gst_object_unref(sinkPad);
    }
    gst_object_unref(payPad);
    return linked;
}

bool AddReceiveBranch(GstElement* pipeline, GstPad* pad, GstAppSinkCallbacks* callbacks,
                      gpointer userData) {
    // webrtcbin also announces its own sink pads through pad-added; only source pads carry
    // received media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return false;
    const char* factories[] = {"rtpopusdepay",  "opusdec",    "audioconvert",
                               "audioresample", "capsfilter", "appsink"};
    GstElement* elements[6] = {};
    for (int i = 0; i < 6; ++i) {
        elements[i] = MakeVoiceElement(factories[i]);
        if (elements[i]) continue;
        for (int j = 0; j < i; ++j) gst_object_unref(elements[j]);
        return false;
    }
    GstCaps* raw = VoiceRawCaps();
    g_object_set(elements[4], "caps", raw, nullptr);
    gst_caps_unref(raw);
    GstAppSink* sink = GST_APP_SINK(elements[5]);
    // Samples are handed over as soon as they are decoded, without waiting for the clock. A full
    // queue drops its oldest buffer instead of blocking the stream; with 20 ms buffers, 50 hold
    // one second.
    g_object_set(sink, "sync", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
    // No destroy notify is given, so userData must outlive the sink.
    gst_app_sink_set_callbacks(sink, callbacks, userData, nullptr);
    for (GstElement* e : elements) gst_bin_add(GST_BIN(pipeline), e);
    bool linked = true;
    for (int i = 0; i + 1 < 6; ++i)
        linked = linked && gst_element_link(elements[i], elements[i + 1]);
    // The pipeline may already be running, so the new elements have to catch up before the pad is
    // linked, or the first packets would meet inactive pads.
    for (GstElement* e : elements) gst_element_sync_state_with_parent(e);
    GstPad* sinkPad = gst_element_get_static_pad(elements[0], "sink");
    linked = linked && gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
    gst_object_unref(sinkPad);
    return linked;
}

std::string SdpText(const GstSDPMessage* sdp) {
    gchar* text = gst_sdp_message_as_text(sdp);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

}  // namespace kt::voice
