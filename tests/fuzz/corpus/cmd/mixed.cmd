[Command]
name = n
Command = enter
action = 1
[command]
action = 0
command = z
name = m
