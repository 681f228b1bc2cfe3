-- Wireshark dissector for the command protocol of Motorola P2K phones, as the
-- Corvane library speaks it over USB control transfers.
--
-- It reads USB captures of Linux's usbmon link types (LINKTYPE_USB_LINUX_MMAPPED
-- and LINKTYPE_USB_LINUX), whether made by the library itself (CORVANE_CAPTURE)
-- or by usbmon with Wireshark or tcpdump, and decodes:
--   command packets   vendor request 0x02 to the interface: sequence number,
--                     command code, payload length, and the payload of the
--                     file-system and seem commands;
--   polls             vendor request 0x00 from the interface, and their replies
--                     (replies waiting, size);
--   reads             vendor request 0x01 from the interface, and the replies:
--                     reply flag, sequence, class with its meaning, lengths, and
--                     the reply data of the command it answers (search counts,
--                     listing entries, seem data, ...).
-- Protocol errors are marked as expert information and in the p2k.error field:
-- a reply whose sequence number is not the command's, D differing from L - 8, a
-- reply flag that is clear, a first byte other than 1, a class the library
-- refuses, a command whose head disagrees with its data stage.
--
-- Install: copy this file to Wireshark's personal plugins folder
-- (~/.local/lib/wireshark/plugins/), or run tshark -X lua_script:corvane-p2k.lua.
-- It is a post-dissector: Wireshark's USB dissector shows the transfer, this one
-- adds a "P2K" tree under it.

local p2k = Proto("p2k", "Motorola P2K command protocol")

local COMMANDS = {
    [0x000D] = "flash mode",
    [0x0020] = "seem read",
    [0x0022] = "restart",
    [0x002F] = "seem write",
    [0x0036] = "suspend",
    [0x004A] = "file system",
}
local CMD_SEEM_READ, CMD_SEEM_WRITE, CMD_FILESYSTEM = 0x0020, 0x002F, 0x004A

local FS = {
    [0x00] = "FS_CREATE", [0x01] = "FS_READ", [0x02] = "FS_WRITE", [0x03] = "FS_SEEK",
    [0x04] = "FS_CLOSE", [0x05] = "FS_DELETE", [0x07] = "FS_SEARCH",
    [0x08] = "FS_SEARCH_RESULTS", [0x0A] = "FS_VOLUMES", [0x0B] = "FS_FREE_SPACE",
    [0x0E] = "FS_MKDIR", [0x0F] = "FS_RMDIR",
}

local CLASSES = {
    [6] = "acknowledged, no data",
    [8] = "reply with data",
}

local KINDS = {
    command = "command", command_done = "command sent", poll = "poll", poll_reply = "poll reply",
    read = "read", reply = "reply", modem = "modem-mode request", modem_done = "modem-mode request sent",
}

local STATUS = {
    [0] = "completed", [-32] = "failed (the driver reported failure)",
    [-104] = "cancelled", [-110] = "timed out and cancelled", [-115] = "submitted",
}

local f = {
    kind = ProtoField.string("p2k.kind", "Packet"),
    status = ProtoField.int32("p2k.status", "Request status", base.DEC, STATUS),
    error = ProtoField.string("p2k.error", "Protocol error"),
    seq = ProtoField.uint16("p2k.seq", "Sequence", base.DEC),
    command = ProtoField.uint16("p2k.command", "Command", base.HEX, COMMANDS),
    payload_length = ProtoField.uint16("p2k.payload_length", "Payload length", base.DEC),
    payload = ProtoField.bytes("p2k.payload", "Payload"),
    poll_count = ProtoField.uint8("p2k.poll.count", "Replies waiting", base.DEC),
    poll_size = ProtoField.uint16("p2k.poll.size", "Size", base.DEC),
    read_count = ProtoField.uint16("p2k.read.count", "Replies asked for", base.DEC),
    read_length = ProtoField.uint16("p2k.read.length", "Bytes asked for", base.DEC),
    first = ProtoField.uint8("p2k.reply.first", "First byte", base.HEX),
    L = ProtoField.uint16("p2k.reply.L", "L (head and data)", base.DEC),
    flag = ProtoField.bool("p2k.reply.flag", "Reply flag"),
    reply_seq = ProtoField.uint16("p2k.reply.seq", "Sequence answered", base.DEC),
    class = ProtoField.uint8("p2k.reply.class", "Class", base.DEC, CLASSES),
    D = ProtoField.uint16("p2k.reply.D", "D (data bytes)", base.DEC),
    command_in = ProtoField.framenum("p2k.reply.command_in", "Answers the command in"),
    data = ProtoField.bytes("p2k.data", "Data"),
    fs_sub = ProtoField.uint32("p2k.fs.sub", "Sub-command", base.HEX, FS),
    fs_param = ProtoField.uint32("p2k.fs.param", "Parameter word", base.HEX),
    fs_name = ProtoField.string("p2k.fs.name", "Name"),
    fs_count = ProtoField.uint32("p2k.fs.count", "Byte count", base.DEC),
    fs_position = ProtoField.uint32("p2k.fs.position", "Position", base.DEC),
    fs_mode = ProtoField.uint8("p2k.fs.mode", "Mode", base.DEC),
    fs_pattern = ProtoField.string("p2k.fs.pattern", "Pattern"),
    fs_list_param = ProtoField.uint8("p2k.fs.list_param", "Listing parameter", base.HEX),
    fs_volume = ProtoField.string("p2k.fs.volume", "Volume"),
    fs_volume_param = ProtoField.uint16("p2k.fs.volume_param", "Volume parameter", base.HEX),
    fs_status = ProtoField.uint8("p2k.fs.status", "Status byte", base.HEX),
    fs_found = ProtoField.uint16("p2k.fs.found", "Entries found", base.DEC),
    fs_entries = ProtoField.uint16("p2k.fs.entries", "Entries in this batch", base.DEC),
    fs_entry_size = ProtoField.uint16("p2k.fs.entry_size", "Entry size", base.DEC),
    fs_entry_name = ProtoField.string("p2k.fs.entry.name", "Entry name"),
    fs_entry_a = ProtoField.uint16("p2k.fs.entry.tail_a", "tailWordA", base.HEX),
    fs_entry_b = ProtoField.uint16("p2k.fs.entry.tail_b", "tailWordB", base.HEX),
    fs_entry_long = ProtoField.uint32("p2k.fs.entry.tail_long", "tailLong", base.DEC),
    fs_free = ProtoField.uint32("p2k.fs.free", "Free space", base.DEC),
    seem_id = ProtoField.uint16("p2k.seem.id", "Seem", base.HEX),
    seem_record = ProtoField.uint16("p2k.seem.record", "Record", base.DEC),
    seem_offset = ProtoField.uint16("p2k.seem.offset", "Offset", base.DEC),
    seem_size = ProtoField.uint16("p2k.seem.size", "Size", base.DEC),
    seem_status = ProtoField.uint8("p2k.seem.status", "Status", base.HEX),
}
local field_list = {}
for _, field in pairs(f) do field_list[#field_list + 1] = field end
p2k.fields = field_list

local e_protocol = ProtoExpert.new("p2k.protocol_error", "P2K protocol error",
                                   expert.group.MALFORMED, expert.severity.ERROR)
local e_sequence = ProtoExpert.new("p2k.sequence_mismatch", "Reply answers another command",
                                   expert.group.SEQUENCE, expert.severity.ERROR)
local e_request = ProtoExpert.new("p2k.request_failed", "Driver request did not complete",
                                  expert.group.RESPONSE_CODE, expert.severity.WARN)
p2k.experts = { e_protocol, e_sequence, e_request }

local encap_type = Field.new("frame.encap_type")
local WTAP_ENCAP_USB_LINUX = 95
local WTAP_ENCAP_USB_LINUX_MMAPPED = 115
local TRANSFER_CONTROL = 2

-- What the first pass learnt of each frame (Wireshark dissects frames again,
-- in any order, when a user clicks through them).
local frames = {}
local requests = {}     -- URB id -> setup block of its submission
local last_command = {} -- the latest command packet: frame, sequence, code, sub-command

function p2k.init()
    frames = {}
    requests = {}
    last_command = {}
end

local function be16(tvb, at) return tvb(at, 2):uint() end

-- UTF-16 big-endian units from `at` up to a unit 00 00 or `stop`; the FF FE
-- mark of a search pattern is left out.
local function utf16be(tvb, at, stop)
    local chars = {}
    while at + 1 < stop do
        local unit = be16(tvb, at)
        if unit == 0 then break end
        if unit ~= 0xFFFE then chars[#chars + 1] = unit < 0x80 and string.char(unit) or "?" end
        at = at + 2
    end
    return table.concat(chars)
end

local function mark(tree, pinfo, expert_field, text)
    tree:add(f.error, text)
    tree:add_proto_expert_info(expert_field, text)
    pinfo.cols.info:append(" [" .. text .. "]")
end

-- Classifies a frame from its usbmon header on the first pass.
local function classify(tvb, pinfo, header_length)
    local urb = tostring(tvb(0, 8):le_uint64())
    local event = tvb(8, 1):uint()
    local info = { status = tvb(28, 4):le_int(), length = tvb(36, 4):le_uint() }
    local setup
    if event == string.byte("S") then
        setup = { type = tvb(40, 1):uint(), request = tvb(41, 1):uint(),
                  value = tvb(42, 2):le_uint(), length = tvb(46, 2):le_uint() }
        requests[urb] = setup
    else
        setup = requests[urb]
        if setup == nil then return nil end
    end
    local submitted = event == string.byte("S")
    if setup.type == 0x41 and setup.request == 0x02 then
        info.kind = submitted and "command" or "command_done"
    elseif setup.type == 0xC1 and setup.request == 0x00 then
        info.kind = submitted and "poll" or "poll_reply"
    elseif setup.type == 0xC1 and setup.request == 0x01 then
        info.kind = submitted and "read" or "reply"
    elseif setup.type == 0x40 and setup.request == 0x01 then
        info.kind = submitted and "modem" or "modem_done"
    else
        return nil
    end
    info.setup = setup
    info.command = last_command
    if info.kind == "command" and info.length >= 8 and tvb:len() >= header_length + 8 then
        local head = header_length
        last_command = { frame = pinfo.number, seq = bit.band(be16(tvb, head), 0x0FFF),
                         code = bit.band(be16(tvb, head + 2), 0x0FFF) }
        -- The sub-command only when its bytes were captured: a short capture
        -- declares more than it holds.
        if last_command.code == CMD_FILESYSTEM and info.length >= 12 and tvb:len() >= head + 12 then
            last_command.sub = tvb(head + 8, 4):uint()
        end
        info.command = last_command
    end
    return info
end

-- The payload of a file-system command.
local function dissect_fs_command(tvb, tree, pinfo)
    local n = tvb:len()
    if n < 4 then return end
    local sub = tvb(0, 4):uint()
    tree:add(f.fs_sub, tvb(0, 4))
    local text = FS[sub] or string.format("sub-command 0x%02X", sub)
    local function name_from(at)
        if n > at then
            tree:add(f.fs_name, tvb(at, n - at))
            text = text .. " " .. tvb(at, n - at):string()
        end
    end
    if (sub == 0x00 or sub == 0x0E or sub == 0x0F) and n >= 8 then
        tree:add(f.fs_param, tvb(4, 4))
        name_from(8)
    elseif sub == 0x05 then
        name_from(4)
    elseif (sub == 0x01 or sub == 0x02) and n >= 8 then
        tree:add(f.fs_count, tvb(4, 4))
        text = text .. " " .. tvb(4, 4):uint() .. " bytes"
        if sub == 0x02 and n > 8 then tree:add(f.data, tvb(8, n - 8)) end
    elseif sub == 0x03 and n >= 9 then
        tree:add(f.fs_position, tvb(4, 4))
        tree:add(f.fs_mode, tvb(8, 1))
        text = text .. " to " .. tvb(4, 4):uint()
    elseif sub == 0x07 and n > 4 then
        local pattern = utf16be(tvb, 4, n)
        tree:add(f.fs_pattern, tvb(4, n - 4), pattern)
        text = text .. " " .. pattern
    elseif sub == 0x08 and n >= 5 then
        tree:add(f.fs_list_param, tvb(4, 1))
    elseif sub == 0x0B and n >= 6 then
        tree:add(f.fs_volume_param, tvb(4, 2))
        local volume = utf16be(tvb, 6, n)
        tree:add(f.fs_volume, tvb(6, n - 6), volume)
        text = text .. " " .. volume
    end
    pinfo.cols.info:append(" " .. text)
end

local function dissect_seem_head(tvb, tree, pinfo, code)
    if tvb:len() < 8 then return end
    tree:add(f.seem_id, tvb(0, 2))
    tree:add(f.seem_record, tvb(2, 2))
    tree:add(f.seem_offset, tvb(4, 2))
    tree:add(f.seem_size, tvb(6, 2))
    if code == CMD_SEEM_WRITE and tvb:len() > 8 then tree:add(f.data, tvb(8, tvb:len() - 8)) end
    pinfo.cols.info:append(string.format(" seem %04X_%04X offset %d size %d", be16(tvb, 0), be16(tvb, 2),
                                         be16(tvb, 4), be16(tvb, 6)))
end

local function dissect_command(tvb, tree, pinfo, info)
    if tvb:len() < 8 then
        mark(tree, pinfo, e_protocol, "command packet shorter than its 8-byte head")
        return
    end
    local seq_word, code_word, length = be16(tvb, 0), be16(tvb, 2), be16(tvb, 4)
    tree:add(f.seq, tvb(0, 2), bit.band(seq_word, 0x0FFF))
    tree:add(f.command, tvb(2, 2), bit.band(code_word, 0x0FFF))
    tree:add(f.payload_length, tvb(4, 2))
    local code = bit.band(code_word, 0x0FFF)
    pinfo.cols.info = string.format("P2K command seq %d: %s", bit.band(seq_word, 0x0FFF),
                                    COMMANDS[code] or string.format("0x%03X", code))
    if bit.band(seq_word, 0xF000) ~= 0 or bit.band(code_word, 0xF000) ~= 0 then
        mark(tree, pinfo, e_protocol, "top bits of the sequence or command word set")
    end
    if length ~= info.setup.length - 8 then
        mark(tree, pinfo, e_protocol, "payload length differs from wLength - 8")
    end
    local present = math.min(length, tvb:len() - 8)
    if present <= 0 then return end
    local payload = tvb(8, present):tvb()
    tree:add(f.payload, tvb(8, present))
    if code == CMD_FILESYSTEM then
        dissect_fs_command(payload, tree, pinfo)
    elseif code == CMD_SEEM_READ or code == CMD_SEEM_WRITE then
        dissect_seem_head(payload, tree, pinfo, code)
    end
end

-- The data of a class-8 reply, read as the answer to the command it follows.
local function dissect_reply_data(data, tree, pinfo, command)
    local n = data:len()
    if command.code == CMD_FILESYSTEM then
        local sub = command.sub
        if sub == 0x07 and n >= 2 then
            tree:add(f.fs_found, data(0, 2))
            pinfo.cols.info:append(" found " .. be16(data, 0))
        elseif sub == 0x08 and n >= 4 then
            local k = be16(data, 0)
            tree:add(f.fs_entries, data(0, 2))
            local size = ((n - 4) % 44 == 0) and 44 or (((n - 4) % 268 == 0) and 268 or nil)
            if size == nil then
                mark(tree, pinfo, e_protocol, "listing length fits neither 44- nor 268-byte entries")
                return
            end
            tree:add(f.fs_entry_size, size)
            pinfo.cols.info:append(string.format(" %d entries", k))
            for i = 0, k - 1 do
                local at = 4 + i * size
                if at + size > n then
                    mark(tree, pinfo, e_protocol, "listing holds fewer entries than its head says")
                    break
                end
                local entry = tree:add(p2k, data(at, size), "Entry " .. i)
                entry:add(f.fs_entry_name, data(at, size - 8), data(at, size - 8):stringz())
                entry:add(f.fs_entry_a, data(at + size - 8, 2))
                entry:add(f.fs_entry_b, data(at + size - 6, 2))
                entry:add(f.fs_entry_long, data(at + size - 4, 4))
            end
        elseif sub == 0x0A then
            local volume = utf16be(data, 0, n)
            tree:add(f.fs_volume, data(0, n), volume)
            pinfo.cols.info:append(" " .. volume)
        elseif sub == 0x0B and n >= 4 then
            tree:add(f.fs_free, data(0, 4))
            pinfo.cols.info:append(" free " .. data(0, 4):uint())
        elseif sub == 0x01 then
            pinfo.cols.info:append(" " .. n .. " bytes")
        elseif n >= 1 then
            tree:add(f.fs_status, data(0, 1))
        end
    elseif (command.code == CMD_SEEM_READ or command.code == CMD_SEEM_WRITE) and n >= 1 then
        tree:add(f.seem_status, data(0, 1))
        pinfo.cols.info:append(string.format(" status %d, %d bytes", data(0, 1):uint(), n - 1))
    end
end

local function dissect_reply(tvb, tree, pinfo, info)
    local command = info.command
    if tvb:len() < 14 then
        mark(tree, pinfo, e_protocol, "reply shorter than its 14-byte head")
        return
    end
    local first, L, word, class, D = tvb(0, 1):uint(), be16(tvb, 4), be16(tvb, 6), bit.rshift(tvb(8, 1):uint(), 4), be16(tvb, 10)
    local seq = bit.band(word, 0x0FFF)
    tree:add(f.first, tvb(0, 1))
    tree:add(f.L, tvb(4, 2))
    tree:add(f.flag, tvb(6, 1), bit.band(word, 0x8000) ~= 0)
    tree:add(f.reply_seq, tvb(6, 2), seq)
    tree:add(f.class, tvb(8, 1), class)
    tree:add(f.D, tvb(10, 2))
    if command.frame ~= nil then tree:add(f.command_in, command.frame) end
    pinfo.cols.info = string.format("P2K reply seq %d: class %d (%s), %d data bytes", seq, class,
                                    CLASSES[class] or "refused", D)
    if first ~= 1 then mark(tree, pinfo, e_protocol, "first byte is not 1") end
    if bit.band(word, 0x8000) == 0 then mark(tree, pinfo, e_protocol, "reply flag clear") end
    if command.seq ~= nil and seq ~= command.seq then
        mark(tree, pinfo, e_sequence, string.format("sequence mismatch: reply %d, command %d", seq, command.seq))
    end
    if class ~= 6 and class ~= 8 then mark(tree, pinfo, e_protocol, "class neither 6 nor 8") end
    if class ~= 8 then return end
    if D ~= bit.band(L - 8, 0xFFFF) then mark(tree, pinfo, e_protocol, "D differs from L - 8") end
    local present = math.min(D, tvb:len() - 14)
    if present < D then mark(tree, pinfo, e_protocol, "reply holds fewer data bytes than D") end
    if present <= 0 then return end
    tree:add(f.data, tvb(14, present))
    dissect_reply_data(tvb(14, present):tvb(), tree, pinfo, command)
end

function p2k.dissector(tvb, pinfo, root)
    local encap = encap_type()
    if encap == nil then return end
    local header_length
    if encap.value == WTAP_ENCAP_USB_LINUX_MMAPPED then
        header_length = 64
    elseif encap.value == WTAP_ENCAP_USB_LINUX then
        header_length = 48
    else
        return
    end
    if tvb:len() < header_length or tvb(9, 1):uint() ~= TRANSFER_CONTROL then return end
    local info = frames[pinfo.number]
    if not pinfo.visited then
        info = classify(tvb, pinfo, header_length)
        frames[pinfo.number] = info
    end
    if info == nil then return end

    pinfo.cols.protocol = "P2K"
    -- Every field is read from the bytes captured, never from what the header
    -- declares: a capture cut short (a snap length, an edited file) holds less.
    local declared = tvb(36, 4):le_uint()
    local data_length = math.min(declared, tvb:len() - header_length)
    local data = data_length > 0 and tvb(header_length, data_length):tvb() or nil
    local tree = root:add(p2k, data_length > 0 and tvb(header_length, data_length) or tvb(0, 0))
    tree:add(f.kind, KINDS[info.kind])
    pinfo.cols.info = "P2K " .. KINDS[info.kind]

    local submitted = info.kind == "command" or info.kind == "poll" or info.kind == "read" or info.kind == "modem"
    if not submitted then
        tree:add(f.status, tvb(28, 4), info.status)
        if info.status ~= 0 then
            mark(tree, pinfo, e_request, "request " .. (STATUS[info.status] or ("ended with status " .. info.status)))
            return
        end
    end

    if info.kind == "command" then
        if data == nil then
            mark(tree, pinfo, e_protocol, "command packet without data")
        else
            dissect_command(data, tree, pinfo, info)
        end
    elseif info.kind == "poll_reply" then
        if data ~= nil and data:len() >= 4 then
            tree:add(f.poll_count, data(1, 1))
            tree:add(f.poll_size, data(2, 2))
            pinfo.cols.info = string.format("P2K poll reply: %d waiting, size %d", data(1, 1):uint(), be16(data, 2))
        end
    elseif info.kind == "read" then
        tree:add(f.read_count, info.setup.value)
        tree:add(f.read_length, info.setup.length)
        pinfo.cols.info = string.format("P2K read: %d replies, %d bytes", info.setup.value, info.setup.length)
    elseif info.kind == "reply" then
        if data == nil then
            mark(tree, pinfo, e_protocol, "read brought no reply bytes")
        else
            dissect_reply(data, tree, pinfo, info)
        end
    end
    if data_length < declared then
        mark(tree, pinfo, e_protocol, string.format("short capture: %d of %d data bytes captured", data_length, declared))
    end
end

register_postdissector(p2k)
