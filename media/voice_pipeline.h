#pragma once

// The GStreamer pieces a voice peer is built from, shared by the voice client and the loopback
// voice server of the tests: start-up of the library, elements that report when missing, ICE
// kept to given local addresses, and the branch that turns a received Opus stream into
// f32 mono 48 kHz samples.

#define GST_USE_UNSTABLE_API 1
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <string>
#include <vector>

namespace kt::voice {

// Initialises GStreamer once per process; false when it cannot start.
bool EnsureGstreamer();

// An element of `factory`, or null after the line "[Voice] GStreamer element missing: " + factory.
GstElement* MakeVoiceElement(const char* factory, const char* name = nullptr);

// Tells the ICE agent of `webrtc` to gather only on `addresses` (dotted IPv4 or IPv6 text);
// nothing for an empty list. Call before the local description is set.
void RestrictIceAddresses(GstElement* webrtc, const std::vector<std::string>& addresses);

// The caps of the Opus RTP stream both peers send (payload type 111).
GstCaps* OpusRtpCaps();
// The raw audio every device and meter here works in: f32, 48 kHz, one channel.
GstCaps* VoiceRawCaps();

// Links `upstream` (raw audio, already in `pipeline`) through converters, the Opus encoder and
// payloader to a new send-and-receive transceiver of `webrtc` (also in `pipeline`) whose codec is
// named before any audio flows, so an offer can be made at once. False when an element is missing
// or a link fails.
bool AddSendBranch(GstElement* pipeline, GstElement* upstream, GstElement* webrtc);

// Links a new received RTP pad of `webrtc` through depayloader, decoder and converters to an
// appsink in `pipeline` that calls `callbacks` with VoiceRawCaps samples. False (nothing linked)
// when an element is missing or the pad is not an RTP source.
bool AddReceiveBranch(GstElement* pipeline, GstPad* pad, GstAppSinkCallbacks* callbacks,
                      gpointer userData);

// The text of an SDP message (g_free'd here).
std::string SdpText(const GstSDPMessage* sdp);

}  // namespace kt::voice
