# A Tk entry standing in for a game's chat line; Ctrl+/ selects all in it
# (Tk's binding on X11). Prints "ready <window>" once it holds the focus,
# then answers one command per line on standard input: get, set <hex>,
# focus, when (see tests/support/receivers.h).
wm title . "chatglot test entry"
set line ""
set changed 0
entry .e -width 60 -textvariable line
pack .e
trace add variable line write {apply {{args} {set ::changed [clock microseconds]}}}

proc answer {text} {
    puts stdout $text
    flush stdout
}

proc takeFocus {} {
    focus -force .e
}

proc onInput {} {
    if {[gets stdin command] < 0} {
        if {[eof stdin]} { exit 0 }
        return
    }
    set argument ""
    regexp {^(\S+)\s*(.*)$} $command -> command argument
    switch -- $command {
        get {
            set hex [binary encode hex [encoding convertto utf-8 $::line]]
            answer [expr {$hex eq "" ? "-" : $hex}]
        }
        set {
            set ::line [encoding convertfrom utf-8 [binary decode hex $argument]]
            .e icursor end
            answer ok
        }
        focus { takeFocus; answer ok }
        when { answer $::changed }
        default { answer "unknown command" }
    }
}

fconfigure stdin -blocking 0 -translation lf -encoding binary
fconfigure stdout -translation lf
fileevent stdin readable onInput

# Ready once Tk itself sees the focus, or after two seconds.
proc waitForFocus {attempts} {
    if {[focus] eq ".e" || $attempts > 100} {
        answer "ready [expr {[wm frame .]}]"
        return
    }
    if {$attempts % 10 == 0} { takeFocus }
    after 20 [list waitForFocus [expr {$attempts + 1}]]
}
update
takeFocus
waitForFocus 0
