// The names of the CPU device's headers that the translator writes into
// its output: the passes write these constants, never the names
// themselves. A test (CpudeviceHeaders.TranslatorsRuntimeNames, from
// tests/cpudevice/runtime_names_uses.cpp) compiles a use of every one of
// them against the headers, so that a name renamed there fails it rather
// than the translated programs.
#pragma once

namespace cpudevice::translate::names {

// The launch macros (cpudevice/launch.h).
constexpr const char* kernel = "__cpudevice_kernel";
constexpr const char* chosen_kernel = "__cpudevice_chosen_kernel";
constexpr const char* kernel_of_type = "__cpudevice_kernel_of_type";

// The registrations after the source (internal/kernel_entry.h,
// internal/device_variable.h).
constexpr const char* kernel_entry = "::cpudevice::detail::kernel_entry";
constexpr const char* device_variable = "::cpudevice::detail::device_variable";
constexpr const char* variable_space = "::cpudevice::detail::VariableSpace";

// Shared memory (internal/shared_memory.h, cpudevice/device_api.h) and the
// checking mode's fill of it (internal/checks.h).
constexpr const char* dynamic_shared_object = "::cpudevice::detail::DynamicShared";
constexpr const char* static_shared_object = "::cpudevice::detail::StaticShared";
constexpr const char* dynamic_shared = "::cpudevice::detail::dynamic_shared";
constexpr const char* shared_place = "::cpudevice::detail::SharedPlace";
constexpr const char* shared_variable = "::cpudevice::detail::shared_variable";
constexpr const char* whole_block_shared_variable = "::cpudevice::detail::whole_block_shared_variable";
constexpr const char* constinit_keyword = "CPUDEVICE_CONSTINIT";
constexpr const char* poison_shared = "::cpudevice::detail::poison_shared";
// Whether the checking mode runs, and whether it fills shared variables
// (internal/checks.h): unoptimised thread loops test them themselves.
constexpr const char* checking = "::cpudevice::detail::checking";
constexpr const char* filling_shared = "::cpudevice::detail::filling_shared";

// The warp-synchronous idiom's steps (cpudevice/warp_functions.h).
constexpr const char* lock_step = "::cpudevice::detail::lock_step";

// Thread loops (internal/thread_loops.h, internal/checks.h).
constexpr const char* whole_block = "::cpudevice::detail::WholeBlock";
// The first call of a compiled body: the contract with the loop that runs
// the block's threads is BlockThreads::run_whole_block
// (internal/block_threads.h).
constexpr const char* begin_whole_block = "::cpudevice::detail::begin_whole_block";
constexpr const char* alive_threads = "::cpudevice::detail::alive_threads";
constexpr const char* thread_slots = "::cpudevice::detail::thread_slots";
constexpr const char* at_thread_loop_barrier = "::cpudevice::detail::at_thread_loop_barrier";
constexpr const char* thread_loop_barrier = "::cpudevice::detail::thread_loop_barrier";
constexpr const char* for_each_thread = "::cpudevice::detail::for_each_thread";
constexpr const char* for_each_thread_below = "::cpudevice::detail::for_each_thread_below";
constexpr const char* passing_prefix = "::cpudevice::detail::passing_prefix";

// The checks of signed indices in thread loops (internal/thread_loops.h).
constexpr const char* index_sum = "::cpudevice::detail::index_sum";
constexpr const char* index_product = "::cpudevice::detail::index_product";
constexpr const char* index_fits = "::cpudevice::detail::index_fits";

// Warp functions held as meetings in thread loops (internal/warp_meetings.h).
constexpr const char* loop_meeting = "::cpudevice::detail::loop_meeting";
constexpr const char* bring_to_meeting = "::cpudevice::detail::bring_to_meeting";
constexpr const char* hold_loop_meeting = "::cpudevice::detail::hold_loop_meeting";
constexpr const char* missing_lanes = "::cpudevice::detail::MissingLanes";
constexpr const char* meeting_result = "::cpudevice::detail::meeting_result";
constexpr const char* meeting_match_all = "::cpudevice::detail::meeting_match_all";
constexpr const char* take_from_meeting = "::cpudevice::detail::take_from_meeting";
constexpr const char* bring_operands = "::cpudevice::detail::bring_operands";
constexpr const char* warp_op = "::cpudevice::detail::WarpOp";
constexpr const char* every_lane = "::cpudevice::detail::every_lane";
// The namespace of the warp functions' twins, before the function's name.
constexpr const char* lane_operands = "::cpudevice::detail::lane_operands::";
constexpr const char* lane_operands_of_syncwarp = "::cpudevice::detail::lane_operands::__syncwarp";
// Grid-stride loops (internal/grid_stride.h).
constexpr const char* enter_thread = "::cpudevice::detail::enter_thread";
constexpr const char* thread_of = "::cpudevice::detail::thread_of";
constexpr const char* stride_step = "::cpudevice::detail::stride_step";

// Every name above: the qualified ones are declarations of the headers,
// the others their macros. A constant added above is added here too.
constexpr const char* every_name[] = {
    kernel,
    chosen_kernel,
    kernel_of_type,
    kernel_entry,
    device_variable,
    variable_space,
    dynamic_shared_object,
    static_shared_object,
    dynamic_shared,
    shared_place,
    shared_variable,
    whole_block_shared_variable,
    constinit_keyword,
    poison_shared,
    checking,
    filling_shared,
    lock_step,
    whole_block,
    begin_whole_block,
    alive_threads,
    thread_slots,
    at_thread_loop_barrier,
    thread_loop_barrier,
    for_each_thread,
    for_each_thread_below,
    passing_prefix,
    index_sum,
    index_product,
    index_fits,
    loop_meeting,
    bring_to_meeting,
    hold_loop_meeting,
    missing_lanes,
    meeting_result,
    meeting_match_all,
    take_from_meeting,
    bring_operands,
    warp_op,
    every_lane,
    lane_operands_of_syncwarp,  // lane_operands, through one of its functions
    enter_thread,
    thread_of,
    stride_step,
};

}  // namespace cpudevice::translate::names
